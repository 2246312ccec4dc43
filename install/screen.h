// The installer's own screen and keyboard routines over the window kit.
#pragma once

#include <cstddef>

void attention_beep();
void clear_area(int window, int colour, int row, int column, int rows, int columns);
void recolour_cells(int window, int row, int column, int count, int colour);
// One-line input at (row, column), width characters wide, starting from
// the default text; the accepted text goes to result (size bytes).
void edit_field(int window, int row, int column, int width, char *result,
                std::size_t size, const char *default_text);
void press_any_key();
void flush_keyboard();
void wait_for_enter();
