// The window kit's keyboard: keys read from curses and handed on as the
// PC's codes, and the keyboard break, from Ctrl-C or a signal, passed to
// the program's handler.
//
// Keys are read in raw mode, so Ctrl-C arrives as the byte 3; a SIGINT from
// outside is held off except while a key read waits (the console's keyboard
// break), so it is noticed there. Key codes handed on:
//   Enter (CR, LF, KEY_ENTER)            13
//   Backspace (BS, DEL, KEY_BACKSPACE)    8
//   other ncurses keys (256 and up)      read_field_key: the ncurses code;
//     read_prompt_key: 0, then the PC scan code (arrows, Home, End, PgUp,
//     PgDn, Ins, Del, F1-F12), or 255 for a key the PC keyboard lacks.
// A resize is no key: the screen is painted again. Input that has ended
// (end of file, hang-up) would leave a key wait hanging for ever: the kit
// restores the screen and reports it to its program, which must end.
#include "window.h"

#include "keybreak.h"
#include "kit.h"

#include <curses.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

struct Keyboard {
    int pending_scan = -1; // second half of an extended prompt key; -1 none
    bool checking = false;
    bool break_in_fields = false;
    void (*handler)() = nullptr;
};

Keyboard keyboard;

void raise_break()
{
    if (keyboard.handler)
        keyboard.handler();
}

// A SIGINT from outside is a break while checking is on, dropped otherwise;
// a hang-up, a quit or a termination ends the run as a break always does.
// Without a handler the signal ends the program as it would have, the
// screen restored first.
void notice_signal_break()
{
    BreakKind kind = take_keyboard_break();
    if (kind == break_key && keyboard.checking)
        raise_break();
    if (kind == break_ending) {
        raise_break();
        restore_screen();
        std::signal(SIGTERM, SIG_DFL);
        release_keyboard_break();
        std::raise(SIGTERM);
    }
}

// No more keys will come (end of file or hang-up): waiting would never end.
[[noreturn]] void keyboard_gone()
{
    restore_screen();
    kit_report_trouble(kit_no_keyboard, "no keyboard input");
    raise_break();
    std::abort();
}

// The next key from curses. Between keys the wait lets a SIGINT in; input
// that polls readable three times yet gives curses nothing has ended.
int next_key()
{
    if (!kit_set_up())
        keyboard_gone();
    timeout(0);
    for (int idle = 0;;) {
        notice_signal_break();
        int key = getch();
        if (key != ERR)
            return key;
        switch (wait_for_input(fileno(stdin))) {
        case input_hung_up:
            keyboard_gone();
        case input_ready:
            if (++idle >= 3)
                keyboard_gone();
            break;
        case input_break:
            idle = 0;
            break;
        }
    }
}

// The terminal's several spellings of Enter and Backspace as the PC's.
int pc_key(int key)
{
    switch (key) {
    case '\n':
    case '\r':
    case KEY_ENTER:
        return key_enter;
    case key_delete:
    case KEY_BACKSPACE:
        return key_backspace;
    default:
        return key;
    }
}

int scan_code(int key)
{
    switch (key) {
    case KEY_HOME:
        return 71;
    case KEY_UP:
        return 72;
    case KEY_PPAGE:
        return 73;
    case KEY_LEFT:
        return 75;
    case KEY_RIGHT:
        return 77;
    case KEY_END:
        return 79;
    case KEY_DOWN:
        return 80;
    case KEY_NPAGE:
        return 81;
    case KEY_IC:
        return 82;
    case KEY_DC:
        return 83;
    case KEY_F(11):
        return 133;
    case KEY_F(12):
        return 134;
    default:
        if (key >= KEY_F(1) && key <= KEY_F(10))
            return 59 + key - KEY_F(1);
        return 255;
    }
}

// Ctrl-C and a resize are the kit's own, never keys: a break (where
// checking asks for one) and a repaint. True when the key was taken.
bool kit_takes_key(int key, bool break_on_ctrl_c)
{
    // While the notice stands, keys would go to a window no one sees.
    if (kit_too_small() && key != key_ctrl_c && key != KEY_RESIZE)
        return true;
    if (key == key_ctrl_c) {
        if (keyboard.checking && break_on_ctrl_c)
            raise_break();
        return true;
    }
    if (key == KEY_RESIZE) {
        kit_repaint();
        return true;
    }
    return false;
}

} // namespace

void set_break_handler(void (*handler)())
{
    keyboard.handler = handler;
}

void set_break_checking(bool on)
{
    hold_keyboard_break();
    keyboard.checking = on;
}

void set_break_in_fields(bool on)
{
    keyboard.break_in_fields = on;
}

bool key_waiting()
{
    notice_signal_break();
    let_resize_in();
    if (keyboard.pending_scan >= 0)
        return true;
    if (!kit_set_up())
        return false;
    for (;;) {
        timeout(0);
        int key = getch();
        if (key == ERR)
            return false;
        if (kit_takes_key(key, true))
            continue;
        ungetch(key);
        return true;
    }
}

int read_prompt_key()
{
    if (keyboard.pending_scan >= 0) {
        int scan = keyboard.pending_scan;
        keyboard.pending_scan = -1;
        return scan;
    }
    for (;;) {
        int key = next_key();
        if (kit_takes_key(key, true))
            continue;
        key = pc_key(key);
        if (key >= 256) {
            keyboard.pending_scan = scan_code(key);
            return 0;
        }
        return key;
    }
}

int read_field_key()
{
    for (;;) {
        int key = next_key();
        if (key == 0 || kit_takes_key(key, keyboard.break_in_fields))
            continue;
        notice_signal_break();
        return pc_key(key);
    }
}
