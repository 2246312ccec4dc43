// Drives the installer's screen routines on a real terminal, for the
// pseudo-terminal tests.
//
//   screen_probe field [default]    the installer's window and its product
//                                   directory field, break checking on
//   screen_probe nobreak [default]  the same with break checking off
//   screen_probe cells              cells recoloured and cleared
//
// After restore_screen it prints what was typed; a break prints "break"
// and ends with status 255.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "installer.h"
#include "screen.h"
#include "screen_design.h"
#include "probe_endings.h"
#include "window.h"

namespace {

int open_main_window(bool checking)
{
    set_probe_endings();
    char title[80];
    format_title(title, sizeof title);
    int window = open_window(window_rows, window_columns, colour_window, colour_frame,
                             double_frame, title);
    window_keep_rows(window, rows_in_use);
    set_break_checking(checking);
    set_break_in_fields(true);
    print_at(product_row, prompt_column, "Desired Kelvane Directory:");
    char status[status_width + 1];
    format_status(status, sizeof status, "Installing Kelvane. Please wait...");
    print_at_colour(status_row, prompt_column, colour_status, "%s", status);
    print_at_colour(message_row, prompt_column, colour_answer,
                    "Cannot make directory %s. Please re-enter.", "Q:\\X");
    return window;
}

int run_field(bool checking, const char *default_text)
{
    int window = open_main_window(checking);
    attention_beep();
    char result[81];
    edit_field(window, product_row, field_column, field_width, result, sizeof result, default_text);
    press_any_key();
    restore_screen();
    std::printf("field [%s]\n", result);
    return 0;
}

int run_cells()
{
    int w = open_main_window(true);
    window_print_at_colour(w, 2, 6, colour_answer, "%s%d");
    window_put_char_at(w, 2, 21, colour_window, 205);
    recolour_cells(w, 2, 6, 4, colour_field);
    std::string results = "recoloured ";
    for (int i = 0; i < 4; i++)
        results += static_cast<char>(window_read_char(w, 2, 6 + i));
    clear_area(w, colour_window, 2, 21, 1, 1);
    results += "\ncleared " + std::to_string(window_read_char(w, 2, 21)) + "\n";
    read_prompt_key();
    restore_screen();
    std::fputs(results.c_str(), stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const char *mode = argc > 1 ? argv[1] : "";
    const char *default_text = argc > 2 ? argv[2] : "";
    if (std::strcmp(mode, "field") == 0)
        return run_field(true, default_text);
    if (std::strcmp(mode, "nobreak") == 0)
        return run_field(false, default_text);
    if (std::strcmp(mode, "cells") == 0)
        return run_cells();
    std::fprintf(stderr, "usage: screen_probe field|nobreak|cells [default]\n");
    return 1;
}
