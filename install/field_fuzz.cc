// libFuzzer target: any bytes as the keys typed into the field editor, with
// a default text from the input, over a window kit that holds its cells in
// memory. The field may change only its own row from its column on, and the
// text it hands back fits its buffer and holds printable characters only.
//
// Input: the default's length (one byte, cut to 80), the default, then the
// keys: a byte each, 0xFF followed by a byte for an extended key; the end of
// the input is Enter.
#include "screen.h"
#include "window.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr int rows = 23, columns = 78;
struct Cell {
    int character = ' ';
    int colour = 7;
};
Cell cells[rows][columns];
int cursor_row = 0, cursor_column = 0;
const std::uint8_t *keys = nullptr;
std::size_t keys_left = 0;

bool inside(int row, int column)
{
    return row >= 0 && row < rows && column >= 0 && column < columns;
}

} // namespace

int window_goto(int, int row, int column)
{
    if (!inside(row, column))
        return -1;
    cursor_row = row;
    cursor_column = column;
    return 0;
}

int window_put_char_at(int, int row, int column, int colour, int character)
{
    if (!inside(row, column) || character < 0 || character > 255)
        return -1;
    cells[row][column] = {character, colour};
    return 0;
}

int window_put_char(int window, int colour, int character)
{
    if (window_put_char_at(window, cursor_row, cursor_column, colour, character) != 0)
        return -1;
    cursor_column++;
    return 0;
}

int window_read_char(int, int row, int column)
{
    return inside(row, column) ? cells[row][column].character : -1;
}

int window_print_at_colour(int window, int row, int column, int colour, const char *text)
{
    for (int i = 0; text[i] && column + i < columns; i++)
        window_put_char_at(window, row, column + i, colour, static_cast<unsigned char>(text[i]));
    return 0;
}

int print_at_colour(int row, int column, int colour, const char *format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return window_print_at_colour(1, row, column, colour, text);
}

int window_select(int)
{
    return 0;
}

int window_cursor(int, bool)
{
    return 0;
}

void window_beep() {}

bool key_waiting()
{
    return false;
}

int read_prompt_key()
{
    return 13;
}

int read_field_key()
{
    for (;;) {
        if (keys_left == 0)
            return 13;
        int key = *keys++;
        keys_left--;
        if (key == 0xFF && keys_left > 0) {
            key = 256 + *keys++;
            keys_left--;
        }
        if (key == 0 || key == 3) // skipped, as the kit skips them
            continue;
        return key;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::size_t default_length = data[0] % 81;
    if (default_length > size - 1)
        default_length = size - 1;
    char default_text[82];
    std::memcpy(default_text, data + 1, default_length);
    default_text[default_length] = '\0';
    keys = data + 1 + default_length;
    keys_left = size - 1 - default_length;

    for (auto &row : cells)
        for (Cell &cell : row)
            cell = {'#', 7};
    const int row = 4, column = 38, width = 35;
    char result[39];
    std::memset(result, 'x', sizeof result);
    edit_field(1, row, column, width, result, sizeof result, default_text);

    std::size_t length = strnlen(result, sizeof result);
    if (length == sizeof result)
        __builtin_trap();
    for (std::size_t i = 0; i < length; i++)
        if (result[i] < 32 || result[i] > 126) {
            // Only the default may bring other characters along.
            if (std::strchr(default_text, result[i]) == nullptr)
                __builtin_trap();
        }
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < columns; c++) {
            bool field_row = r == row && c >= column;
            if (!field_row && (cells[r][c].character != '#' || cells[r][c].colour != 7))
                __builtin_trap();
        }
    // The field ends shown back in the answer colour.
    for (int c = column; c < column + width; c++)
        if (cells[row][c].colour != 13)
            __builtin_trap();
    return 0;
}
