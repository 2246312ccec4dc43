// What the kit's keyboard (keys.cc) needs of its screen (window.cc): a key
// read sets the terminal up, a resize repaints, and the terminal's trouble
// goes to the one report.
#pragma once

#include "window.h"

// Sets the terminal up on first use, back into curses mode after a restore.
// False, the trouble reported once, when the terminal cannot be used.
bool kit_set_up();
// Paints every window again, or the notice when the screen is too small.
void kit_repaint();
// True while the notice stands instead of the windows.
bool kit_too_small();
// Hands the trouble to the program's report, where one is set.
void kit_report_trouble(KitTrouble trouble, const char *what);
