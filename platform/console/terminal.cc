// The terminal's own clear sequence, written only when standard output is one.
#include "terminal.h"

#include <cstdio>
#include <unistd.h>

#include <curses.h>
#include <term.h>

void write_clear_sequence()
{
    static int state = 0; // 0 not looked up, 1 have it, -1 nothing to write
    static const char *sequence = nullptr;
    if (state == 0) {
        state = -1;
        int error = 0;
        if (isatty(STDOUT_FILENO) && (cur_term || setupterm(nullptr, STDOUT_FILENO, &error) == OK)) {
            char name[] = "clear";
            const char *found = tigetstr(name);
            // tigetstr gives null for a capability the terminal lacks and -1 for a name that is no
            // string capability.
            if (found && found != reinterpret_cast<const char *>(-1)) {
                sequence = found;
                state = 1;
            }
        }
    }
    if (state == 1)
        tputs(sequence, 1, std::putchar);
}
