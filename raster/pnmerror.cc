// netpbm's messages caught, so that the converters end in words of their own.
#include "pnmerror.h"

#include "convert.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <netpbm/pm.h>
}

// Points netpbm's hooks at the functions here: an error's text is copied into one static buffer,
// notices are printed at once, and the jump goes to netpbm_failed, which must be set before a
// netpbm call can fail.
std::jmp_buf netpbm_failed;
static char message[512];

static void keep_error(const char *text)
{
    std::snprintf(message, sizeof message, "%s", text);
    std::size_t n = std::strlen(message);
    // Stops at n = 0 for a text that is empty or only newlines.
    while (n > 0 && message[n - 1] == '\n')
        message[--n] = '\0';
}

static void show_notice(const char *text)
{
    std::fprintf(stderr, "%s: %s%s", program_name, text,
                 text[0] && text[std::strlen(text) - 1] == '\n' ? "" : "\n");
}

void catch_netpbm_errors()
{
    pm_setusererrormsgfn(keep_error);
    pm_setusermessagefn(show_notice);
    pm_setjmpbuf(&netpbm_failed);
}

const char *netpbm_message()
{
    return message;
}
