// Reading a text file the way DOS text mode reads it: CR LF becomes LF, a
// Ctrl-Z byte ends the file, and lines are taken in pieces like fgets.
#pragma once

#include <cstddef>

struct TextInput {
    static constexpr std::size_t capacity = 1 << 16;
    int fd = -1;
    bool ended = false; // end of file, Ctrl-Z or read error
    bool error = false;
    int error_number = 0; // errno of the failed read
    std::size_t position = 0;
    std::size_t length = 0;
    unsigned char buffer[capacity];
};

void open_text_input(TextInput &in, int fd);

// Reads at most size - 1 characters, stopping after a line feed, and ends
// the text with NUL. Returns the count read; 0 at the end of the input. A
// read error ends the input too, and leaves `error` set for the caller.
std::size_t read_text_line(TextInput &in, char *line, std::size_t size);
