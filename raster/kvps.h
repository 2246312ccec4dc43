// kvps: a picture file as a one-page PostScript document in grey levels.
// The program, and the pieces of its document's text that tests look at
// directly; the page, the grey samples and the hex lines have files of
// their own.
#pragma once

#include <ctime>

// The program, which a harness may run many times in one process: returns
// 0 after a whole document and 1 for a picture cut short; every other
// failure ends through end_run (endrun.h) with status 1, and what the run
// holds is let go of when a harness's way out unwinds it.
int kvps_main(int argc, char **argv);

// "Mon Dec 01 10:08:01 2025": English names whatever the locale. `text`
// has room for 32 bytes.
void format_creation_date(const std::tm &when, char *text);

// The part of the path after its last '/'.
const char *picture_title(const char *path);
