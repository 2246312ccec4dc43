// How the probes that drive the kit on a terminal end: a break restores the
// screen, prints "break" and ends with status 255; the kit's trouble is said
// on standard error under the probe's name.
#pragma once

#include "window.h"

#include <errno.h>

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void probe_break()
{
    restore_screen();
    std::printf("break\n");
    std::exit(255);
}

inline void probe_trouble(KitTrouble trouble, const char *what)
{
    if (trouble == kit_no_terminal) {
        std::fprintf(stderr, "%s: cannot use the terminal: %s\n", program_invocation_short_name,
                     what);
        std::exit(255);
    }
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
    probe_break();
}

// Both endings, before the first window opens.
inline void set_probe_endings()
{
    set_trouble_report(probe_trouble);
    set_break_handler(probe_break);
}
