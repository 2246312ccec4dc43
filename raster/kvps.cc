// kvps' document pieces: grey levels, the creation date and the title.
#include "kvps.h"

#include <cstdio>
#include <cstring>
#include <limits>

static_assert(std::numeric_limits<long double>::digits == 64,
              "grey levels need the 80-bit extended format");

std::int16_t grey_level(std::int32_t red, std::int32_t green, std::int32_t blue)
{
    // Each step rounds to extended precision, in this order; the
    // constants are the double values of 0.3, 0.59, 0.11 and 0.255.
    long double grey = static_cast<long double>(red) * 0.3;
    grey += static_cast<long double>(green) * 0.59;
    grey += static_cast<long double>(blue) * 0.11;
    grey *= 0.255;
    // |grey| stays below 2^30 for any int32 components.
    return static_cast<std::int16_t>(static_cast<std::int32_t>(grey));
}

void format_creation_date(const std::tm &when, char *text)
{
    static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    unsigned day = static_cast<unsigned>(when.tm_wday) % 7;
    unsigned month = static_cast<unsigned>(when.tm_mon) % 12;
    std::snprintf(text, 32, "%s %s %02d %02d:%02d:%02d %d", days[day], months[month],
                  when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec, when.tm_year + 1900);
}

const char *picture_title(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}
