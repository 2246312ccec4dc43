// kvcfg's console: answers read a line at a time, pauses a character at a
// time, the screen cleared, and the keyboard break noticed at every wait.
// A break noticed at a wait, and the end of input, end the run through
// on_break.
#pragma once

#include <cstddef>

// Reads from fd from now on, with nothing buffered.
void set_console_input(int fd);
// At most size - 1 characters of a line; the rest of the line is dropped.
void read_answer(char *answer, std::size_t size);
// One character.
int read_pause();
void clear_screen();
