// The keyboard break, and the signals that end a run the same way.
//
// SIGINT is the keyboard break (Ctrl-C in line mode, or kill -INT).
// SIGHUP (the terminal closed), SIGQUIT (Ctrl-\) and SIGTERM end the run as
// the break does, whatever break checking says. Once held, all four are
// blocked everywhere except inside wait_for_input, so a program notices
// them only where it waits: never in the middle of a write, a save or a
// copy. So is SIGWINCH, which is no break, so that a resize between a
// program's last look at its input and its wait still ends the wait.
#pragma once

// Installs the handler that marks a break and blocks the signals. Children
// started later must call release_keyboard_break before exec.
void hold_keyboard_break();
// Unblocks the signals again (in a child, before exec).
void release_keyboard_break();
// Delivers a resize that is waiting, for a program that looks for keys
// without waiting for them.
void let_resize_in();

enum BreakKind {
    no_break = 0,
    break_key = 1,    // SIGINT
    break_ending = 2, // SIGHUP, SIGQUIT, SIGTERM
};

// The strongest break marked or waiting to be delivered, left pending.
BreakKind keyboard_break_pending();
// Takes every pending break away and gives the strongest.
BreakKind take_keyboard_break();

enum InputWait { input_ready, input_hung_up, input_break };

// Waits for fd to be readable, letting the breaks in meanwhile. A signal other than a break (a resize)
// ends the wait as input_ready, so the caller reads and finds what it was.
InputWait wait_for_input(int fd);
