// The terminal's own clear sequence, kept apart because terminfo's header
// claims ordinary names as macros.
#pragma once

// Writes terminfo's clear sequence to stdout when it is a terminal that
// has one; nothing otherwise.
void write_clear_sequence();
