// The installer's own screen and keyboard routines over the window kit.
#include "screen.h"

#include <cstring>

#include "screen_design.h"
#include "window.h"

namespace {

// Reads keys and paints cells for the installer's prompts. edit_field keeps the typed text in its
// own buffer and only echoes it to the window, so the result does not depend on what the cells
// show. press_any_key and wait_for_enter discard keys typed ahead before they read, so that an
// earlier keystroke cannot answer the prompt.
constexpr int edit_buffer_size = 80;

} // namespace

// The terminal bell stands in for the PC speaker's tone.
void attention_beep()
{
    window_beep();
}

void clear_area(int window, int colour, int row, int column, int rows, int columns)
{
    for (int r = row; r < row + rows; r++) {
        window_goto(window, r, column);
        for (int c = 0; c < columns; c++)
            window_put_char(window, colour, ' ');
    }
}

void recolour_cells(int window, int row, int column, int count, int colour)
{
    // Each character is read back and written again in place; only its colour changes.
    for (int i = 0; i < count; i++)
        window_put_char_at(window, row, column + i, colour,
                           window_read_char(window, row, column + i));
}

void edit_field(int window, int row, int column, int width, char *result, std::size_t size,
                const char *default_text)
{
    clear_area(window, colour_field, row, column, 1, width);
    recolour_cells(window, row, column, width, colour_field);
    window_select(window);
    window_cursor(window, true);
    window_print_at_colour(window, row, column, colour_field, default_text);

    char buffer[edit_buffer_size + 1];
    int position = 0;
    // The default counts as typed text: Enter alone returns it, and Backspace removes it from the
    // end.
    for (const char *p = default_text; p && *p && position < edit_buffer_size; p++)
        buffer[position++] = *p;
    window_goto(window, row, column + position);

    for (int key; (key = read_field_key()) != key_enter;) {
        if (key >= 32 && key <= 126) {
            // A full field ignores further keys: with a width of 3, a fourth character is neither
            // stored nor echoed.
            if (position < width && position < edit_buffer_size) {
                buffer[position++] = static_cast<char>(key);
                window_put_char(window, colour_field, key);
            }
        } else if (key == key_backspace) {
            if (position > 0) {
                position--;
                window_put_char_at(window, row, column + position, colour_field, ' ');
                window_goto(window, row, column + position);
            }
        } else if (key == key_escape) {
            position = 0;
            window_goto(window, row, column);
            clear_area(window, colour_field, row, column, 1, width);
            // clear_area leaves the cursor behind the last blank, so it is moved back for the next
            // echo.
            window_goto(window, row, column);
        }
    }

    buffer[position] = '\0';
    if (size > 0) {
        std::size_t n = std::strlen(buffer);
        // Cut to leave room for the terminator; a size of 0 leaves result untouched.
        if (n > size - 1)
            n = size - 1;
        std::memcpy(result, buffer, n);
        result[n] = '\0';
    }
    window_cursor(window, false);
    recolour_cells(window, row, column, width, colour_answer);
}

void press_any_key()
{
    print_at_colour(key_row, prompt_column, colour_answer, "Press any key to continue...");
    flush_keyboard();
    read_prompt_key();
}

void flush_keyboard()
{
    while (key_waiting())
        read_prompt_key();
}

void wait_for_enter()
{
    flush_keyboard();
    while (read_prompt_key() != key_enter) {
    }
}
