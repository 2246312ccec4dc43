// --help and --version, as a Linux user expects them of every program.
#pragma once

// When the first word is exactly --help, writes the help text to standard
// output; when it is exactly --version, the name and the product version.
// Either way the program ends (0, or 1 when standard output fails).
// Any other command line returns untouched.
void answer_help_or_version(int argc, char *const argv[], const char *name, const char *help);
