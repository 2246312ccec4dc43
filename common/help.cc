// --help and --version, answered alike by every program before anything else.
#include "help.h"

#include "endrun.h"
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A write that fails may show only when the buffered text leaves stdio, so the flush comes before
// the status is chosen; ferror also catches a failure that fputs already met. end_run does not
// return, so callers go on only when neither word matched.
[[noreturn]] static void say(const char *name, const char *text)
{
    std::fputs(text, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: error writing output: %s\n", name, std::strerror(errno));
        end_run(1);
    }
    end_run(0);
}

void answer_help_or_version(int argc, char *const argv[], const char *name, const char *help)
{
    // Only the first word is examined: --help after another option is left for the program's own
    // scanner.
    if (argc < 2)
        return;
    if (std::strcmp(argv[1], "--help") == 0)
        say(name, help);
    if (std::strcmp(argv[1], "--version") == 0) {
        char line[128];
        std::snprintf(line, sizeof line, "%s %s\n", name, KV_PRODUCT_VERSION);
        say(name, line);
    }
}

const char *start_program(int argc, char *const argv[], const char *name, const char *help)
{
    answer_help_or_version(argc, argv, name, help);
    ignore_broken_pipe();
    ignore_file_size_limit();
    // With argc 0, argv[0] is null, hence the fallback.
    return argc > 0 && argv[0] ? argv[0] : name;
}
