// kvcfg's console: its input buffer and the waits that let the break in.
#include "console.h"

#include "endrun.h"
#include "keybreak.h"
#include "terminal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

std::FILE *console_out = stdout;

namespace {

// Until the program sets its own, a break ends the run with status 1.
[[noreturn]] void leave()
{
    end_run(1);
}

void (*break_action)() = leave;

// The action does not return; should one, the break still ends the run.
[[noreturn]] void take_break()
{
    break_action();
    leave();
}

struct Console {
    int fd = 0;
    unsigned char buffer[4096];
    std::size_t position = 0;
    std::size_t length = 0;
    bool ended = false;
};

Console console;
int first_output_error = 0;

// One byte of input, or -1 at its end. Waiting lets the break in.
int input_byte()
{
    // A later call may overwrite errno; the first failure is the reason.
    if (std::fflush(console_out) != 0 && first_output_error == 0)
        first_output_error = errno;
    for (;;) {
        if (keyboard_break_pending())
            take_break();
        if (console.position < console.length)
            return console.buffer[console.position++];
        if (console.ended)
            return -1;
        if (wait_for_input(console.fd) == input_break)
            continue;
        // Not read_some: a read that a signal cuts short comes back here,
        // where a break is taken, rather than waiting on for a key.
        ssize_t n = ::read(console.fd, console.buffer, sizeof console.buffer);
        if (n > 0) {
            console.position = 0;
            console.length = static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            console.ended = true;
        }
    }
}

int answer_byte()
{
    int c = input_byte();
    if (c < 0)
        take_break();
    return c;
}

} // namespace

void set_console_break(void (*action)())
{
    break_action = action ? action : leave;
}

int console_output_error()
{
    return first_output_error;
}

void set_console_input(int fd)
{
    console.fd = fd;
    console.position = console.length = 0;
    console.ended = false;
}

void read_answer(char *answer, std::size_t size)
{
    std::size_t n = 0;
    // Only the first byte must exist: end of input here ends the run, but a last line without a
    // newline still counts as an answer.
    int c = answer_byte();
    while (c >= 0 && c != '\n') {
        if (n + 1 < size)
            answer[n++] = static_cast<char>(c);
        c = input_byte();
    }
    answer[n] = '\0';
}

int read_pause()
{
    return answer_byte();
}

void clear_screen()
{
    if (console_out == stdout)
        write_clear_sequence();
}
