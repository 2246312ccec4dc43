// The path of the running program, as a DOS program would get it in word 0.
#pragma once

#include <cstddef>

// Word 0 itself when it holds a '/'; otherwise the executable that a PATH
// search finds under that name, or failing that the running executable.
// Writes at most size - 1 characters and a NUL into path.
void program_path(const char *word0, char *path, std::size_t size);
