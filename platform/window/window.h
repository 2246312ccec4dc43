// The window kit: framed text windows on ncurses, cells of PC characters
// and logical colours, and the keyboard with its break.
//
// Windows hold their own cells (a PC character code 0-255 and a logical
// colour each); the screen shows them, box characters drawn as the terminal
// can. Positions are (row, column) inside a window's interior, from 0.
// Results are handles, 0 for success or -1 for a refused operation.
//
// The windows are in window.cc, the keys and the break in keys.cc, the PC
// characters as the terminal shows them in glyphs.cc.
#pragma once

// The key codes with a meaning of their own; other keys come as their
// character code, extended keys as codes of 256 and up.
enum KeyCode {
    key_ctrl_c = 3,
    key_backspace = 8,
    key_enter = 13,
    key_escape = 27,
    key_delete = 127,
};

// Opens a framed window and makes it current. The first call sets the
// kit up (terminal, colour or monochrome table). frame holds the six frame
// characters: horizontal, vertical, top-left, top-right, bottom-right,
// bottom-left. Returns a positive handle, or -1.
int open_window(int rows, int columns, int colour, int frame_colour,
                const unsigned char frame[6], const char *title);

// Text from (row, column) rightward, cut at the window's right edge; a
// position outside the interior is refused. As everywhere in the kit, a
// call whose name starts with window_ names its window: print_at and
// print_at_colour write into the current window and take a printf format,
// window_print_at_colour writes into the one named and takes its text
// literally, never as a format. A _colour call writes in the colour given,
// print_at in the window's own.
int print_at(int row, int column, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int print_at_colour(int row, int column, int colour, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int window_print_at_colour(int window, int row, int column, int colour, const char *text);

int window_goto(int window, int row, int column);
int window_put_char(int window, int colour, int character);
int window_put_char_at(int window, int row, int column, int colour, int character);
// The character held in a cell, or -1 outside the interior.
int window_read_char(int window, int row, int column);
// The rows from the top that must show (all, until told): on a screen too
// short for the rest the bottom frame moves up over them. A screen that
// cannot show a window's width and those rows gets a notice instead of the
// windows, and keys but Ctrl-C are dropped, until a resize makes room.
int window_keep_rows(int window, int rows);
int window_select(int window);
int window_cursor(int window, bool on);

// The terminal's bell, for a program's call to attention.
void window_beep();

// Ends the curses screen and clears the terminal; the terminal's modes are
// as they were found. Safe to call when the kit was never set up.
void restore_screen();

// The keyboard break: the handler runs (outside any signal handler) when a
// break is noticed while checking is on, and is expected not to return.
void set_break_handler(void (*handler)());

// What keeps the kit from going on, reported to the program with a text
// that says what is wrong: the terminal cannot be used (standard output is
// no terminal, TERM is unset or unknown, or the terminal cannot move the
// cursor; open_window then fails and nothing was drawn), or keyboard input
// has ended (the screen is restored first; the report must end the
// program, or the break handler is raised).
enum KitTrouble { kit_no_terminal, kit_no_keyboard };
void set_trouble_report(void (*report)(KitTrouble trouble, const char *what));
void set_break_checking(bool on);
// Off until set; on, read_field_key raises the break on Ctrl-C.
void set_break_in_fields(bool on);

bool key_waiting();
// One key without echo; Ctrl-C is never returned. An extended key arrives
// as 0, its code on the next read.
int read_prompt_key();
// One key for a field: a character code, or a code of 256 and up for an
// extended key. Ctrl-C is never returned.
int read_field_key();
