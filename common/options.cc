// The command-line option scanner: one letter an option, its argument joined or
// the next word, and the scanner's own messages for what it does not know.
#include "options.h"

#include <cstdio>

int option_index = 1;
char *option_argument = nullptr;
std::int16_t option_messages = 1;

static std::int16_t invalid_option(char letter)
{
    if (option_messages) {
        // The letter may be NUL (a lone '-'): it is written as it is.
        std::fprintf(stderr, "Invalid argument '%c'.\n", letter);
    }
    option_argument = nullptr;
    return '?';
}

std::int16_t next_option(int argc, char *const argv[], const char *options)
{
    if (option_index >= argc)
        return -1;
    char *word = argv[option_index++];
    if (word[0] == '-' && word[1] == '-')
        return -1;
    if (word[0] != '-')
        return -1;
    char letter = word[1];

    const char *p = options;
    while (*p != '\0' && *p != letter)
        ++p;
    if (*p == '\0')
        return invalid_option(letter);

    if (p[1] != ':') {
        option_argument = nullptr;
        return static_cast<unsigned char>(letter);
    }
    option_argument = word + 2;
    if (*option_argument == '\0') {
        // The next word is taken as the argument, and consumed even when
        // it is absent or rejected.
        int next = option_index++;
        if (next >= argc)
            return invalid_option(letter);
        option_argument = argv[next];
        if (option_argument[0] == '\0' || option_argument[0] == '-')
            return invalid_option(letter);
    }
    return static_cast<unsigned char>(letter);
}
