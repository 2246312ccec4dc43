/*
 * Hands the menus their input from one buffer shared by whole-line answers and single-byte pauses,
 * so bytes left over from one call serve the next. input_byte looks for a pending break before it
 * gives out a byte and waits only when the buffer is empty.
 */
#include "console.h"

#include "keybreak.h"
#include "kvcfg.h"
#include "terminal.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {

struct Console {
    int fd = 0;
    unsigned char buffer[4096];
    std::size_t position = 0;
    std::size_t length = 0;
    bool ended = false;
};

Console console;

// One byte of input, or -1 at its end. Waiting lets the break in.
int input_byte()
{
    // Prompts end without a newline, so they are flushed before the wait.
    std::fflush(console_out);
    for (;;) {
        if (keyboard_break_pending())
            on_break();
        if (console.position < console.length)
            return console.buffer[console.position++];
        if (console.ended)
            return -1;
        // Going round again lets the check at the top of the loop handle the break.
        if (wait_for_input(console.fd) == input_break)
            continue;
        ssize_t n = ::read(console.fd, console.buffer, sizeof console.buffer);
        if (n > 0) {
            console.position = 0;
            console.length = static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            // A read error other than EINTR counts as the end of input.
            console.ended = true;
        }
    }
}

int answer_byte()
{
    int c = input_byte();
    if (c < 0)
        on_break();
    return c;
}

} // namespace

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
