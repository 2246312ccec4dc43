// Drives the window kit alone on a real terminal, for the pseudo-terminal
// tests of the kit.
//
//   window_probe keys    type-ahead dropped, then the codes of prompt keys
//                        and field keys up to Enter, break checking on
//   window_probe key     one field key, break checking on
//   window_probe cells   operations at and past the edges, and a second
//                        window over the first
//   window_probe exit    the window, then exit without a restore
//
// After restore_screen it prints what it read; a break prints "break" and
// ends with status 255.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "probe_endings.h"
#include "window.h"

namespace {

const unsigned char double_frame[6] = {205, 186, 201, 187, 188, 200};
constexpr int window_colour = 7;
constexpr int frame_colour = 9;
constexpr int other_colour = 13;

// A window that fills an 80 x 25 screen, as programs of the kit use it.
int open_probe_window()
{
    set_probe_endings();
    set_break_checking(true);
    int window = open_window(23, 78, window_colour, frame_colour, double_frame,
                             "\xCD\xCD\xCD Window  probe of the kit ");
    print_at(4, 6, "Probe");
    return window;
}

void drop_typed_keys()
{
    while (key_waiting())
        read_prompt_key();
}

std::string codes_until_enter(int (*read_key)())
{
    std::string codes;
    for (int i = 0; i < 40; i++) {
        int key = read_key();
        if (!codes.empty())
            codes += ' ';
        codes += std::to_string(key);
        if (key == key_enter)
            break;
    }
    return codes;
}

int run_keys()
{
    open_probe_window();
    print_at(2, 6, "Type ahead");
    while (!key_waiting())
        usleep(10000);
    drop_typed_keys();
    print_at(2, 6, "Flushed   ");
    std::string prompt = codes_until_enter(read_prompt_key);
    print_at(2, 6, "Field keys");
    std::string field = codes_until_enter(read_field_key);
    print_at(2, 6, "Enter     ");
    drop_typed_keys();
    while (read_prompt_key() != key_enter) {
    }
    restore_screen();
    std::printf("prompt: %s\nfield: %s\n", prompt.c_str(), field.c_str());
    return 0;
}

int run_key()
{
    open_probe_window();
    int key = read_field_key();
    restore_screen();
    std::printf("key %d\n", key);
    return 0;
}

std::string results;

void note(const char *name, int value)
{
    results += std::string(name) + " " + std::to_string(value) + "\n";
}

std::string read_back(int window, int row, int column, int count)
{
    std::string text;
    for (int i = 0; i < count; i++)
        text += static_cast<char>(window_read_char(window, row, column + i));
    return text;
}

int run_cells()
{
    int w = open_probe_window();
    note("goto past the last row", window_goto(w, 23, 0));
    note("goto past the last column", window_goto(w, 0, 78));
    note("goto above the first row", window_goto(w, -1, 0));
    note("goto the last cell", window_goto(w, 22, 77));
    note("put at the last column", window_put_char(w, window_colour, 'Z'));
    note("put past the edge", window_put_char(w, window_colour, 'Y'));
    note("read the last cell", window_read_char(w, 22, 77));
    note("read past the last row", window_read_char(w, 23, 0));
    note("put_at past the last column", window_put_char_at(w, 0, 78, window_colour, 'X'));
    note("goto an unknown window", window_goto(99, 0, 0));
    note("select window 0", window_select(0));
    note("put_at in colour 16", window_put_char_at(w, 0, 0, 16, 'X'));
    note("print at the edge", print_at(3, 70, "%s", "0123456789"));
    results += "cut to " + read_back(w, 3, 70, 8) + "\n";
    note("print past the last row", print_at(23, 0, "x"));
    note("text written literally", window_print_at_colour(w, 2, 6, other_colour, "%s%d"));
    note("PC character 205",
         (window_put_char_at(w, 2, 20, window_colour, 205), window_read_char(w, 2, 20)));
    note("signed char 205",
         (window_put_char_at(w, 2, 21, window_colour, static_cast<signed char>(0xCD)),
          window_read_char(w, 2, 21)));

    int top = open_window(3, 10, other_colour, frame_colour, double_frame, "T");
    note("second window differs", top != w && top > 0);
    print_at(0, 0, "on top");
    window_put_char_at(w, 0, 2, window_colour, 'H');
    note("hidden cell kept", window_read_char(w, 0, 2));
    print_at(2, 0, "Second");
    read_prompt_key();
    window_select(w);
    print_at(1, 2, "First again");
    read_prompt_key();
    restore_screen();
    std::fputs(results.c_str(), stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const char *mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "keys") == 0)
        return run_keys();
    if (std::strcmp(mode, "key") == 0)
        return run_key();
    if (std::strcmp(mode, "cells") == 0)
        return run_cells();
    if (std::strcmp(mode, "exit") == 0) {
        open_probe_window();
        std::exit(3);
    }
    std::fprintf(stderr, "usage: window_probe keys|key|cells|exit\n");
    return 1;
}
