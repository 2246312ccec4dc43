// The keyboard break: Ctrl-C in line mode, or a SIGINT sent from outside.
//
// Once held, the break is blocked everywhere except inside
// wait_for_input, so a program notices it only where it waits for the
// user: never in the middle of a write, a save or a copy.
#pragma once

// Installs the handler that marks a break and blocks SIGINT. Children
// started later must call release_keyboard_break before exec.
void hold_keyboard_break();
// Unblocks SIGINT again (in a child, before exec).
void release_keyboard_break();

// A break marked or waiting to be delivered.
bool keyboard_break_pending();
// Takes the pending break away; true when there was one.
bool take_keyboard_break();

enum InputWait { input_ready, input_hung_up, input_break, input_timed_out };

// Waits for fd to be readable, letting the break in meanwhile;
// timeout_ms < 0 waits for ever. A signal other than the break (a resize)
// ends the wait as input_ready, so the caller reads and finds what it was.
InputWait wait_for_input(int fd, int timeout_ms);
