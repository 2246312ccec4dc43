// The PC character set on the terminal, for the window kit's painting: each
// code 0-255 as one cell of Unicode text or of curses' line drawing.
#pragma once

#include <curses.h>

// The character in Unicode, for a terminal in a UTF-8 locale; a space or
// '?' where the locale cannot show it in one column.
wchar_t wide_glyph(unsigned char c);
// The character in ASCII or ACS line drawing, for any other terminal.
chtype narrow_glyph(unsigned char c);
