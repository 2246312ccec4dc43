// The product version, the data files' header templates and the version
// number read back from a header line.
#include "version.h"

#include "product.h"

#include <cstring>

const char *const product_version = kelvane_version;
const char config_header[] = "Configuration Description -- Kelvane %s -- Brennick, Inc. -- v1.0\n";
const char assembly_header[] = "CSG Assembly File -- Kelvane %s -- Brennick, Inc. -- v1.5\n";
const char material_header[] = "Material Database -- Kelvane %s -- Brennick, Inc. -- v1.0\n";

static bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The value of a run of digits, stopping once it passes limit, so that a
// long run cannot overflow.
static int digits_value(const char *p, int limit)
{
    int value = 0;
    while (is_digit(*p) && value <= limit)
        value = value * 10 + (*p++ - '0');
    return value;
}

// A number N.M starting at p: its value, or -1.
static int version_at(const char *p)
{
    if (!is_digit(*p))
        return -1;
    const char *dot = std::strchr(p, '.');
    if (!dot)
        return -1;
    int major = digits_value(p, 31);
    if (major > 31 || !is_digit(dot[1]))
        return -1;
    int minor = digits_value(dot + 1, 999);
    if (minor > 999)
        return -1;
    return major * 1000 + minor;
}

int header_version(const char *text)
{
    std::size_t length = std::strlen(text);
    if (length == 0)
        return 0;
    std::size_t candidate = length - 1;
    while (candidate > 0 && text[candidate] != 'v' && text[candidate] != 'V')
        candidate--;
    // A failed candidate moves one character left, to any character.
    for (;;) {
        const char *start = text + candidate;
        if (*start == 'v' || *start == 'V')
            start++;
        int version = version_at(start);
        if (version >= 0)
            return version;
        if (candidate == 0)
            return 0;
        candidate--;
    }
}
