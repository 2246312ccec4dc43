// kvcfg's console: answers read a line at a time, pauses a character at a
// time, the screen cleared, and the keyboard break noticed at every wait.
// A break noticed at a wait, and the end of input, end the run through the
// break action.
#pragma once

#include <cstddef>
#include <cstdio>

// Where the menus and prompts go: standard output, or a test's stream.
extern std::FILE *console_out;

// The routine that ends the run at a break; it does not return. Until one
// is set, a break ends the run with status 1.
void set_console_break(void (*action)());
// Reads from fd from now on, with nothing buffered.
void set_console_input(int fd);
// At most size - 1 characters of a line; the rest of the line is dropped.
void read_answer(char *answer, std::size_t size);
// One character.
int read_pause();
void clear_screen();
// The reason the first failed flush of console_out gave, or 0.
int console_output_error();
