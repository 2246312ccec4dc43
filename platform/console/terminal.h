// The terminal's own clear sequence, kept apart because terminfo's header
// claims ordinary names as macros.
#pragma once

// Writes terminfo's clear sequence to stdout when it is a terminal that
// has one; nothing otherwise. Under curses it takes curses' terminal.
void write_clear_sequence();
