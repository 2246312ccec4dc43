// kvps' document pieces: the creation date and the title.
#include "kvps.h"

#include <cstdio>
#include <cstring>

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
