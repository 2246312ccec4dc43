// --help and --version, as a Linux user expects them of every program, and
// the way the programs that write streams begin.
#pragma once

// When the first word is exactly --help, writes the help text to standard
// output; when it is exactly --version, the name and the product version.
// Either way the program ends (0, or 1 when standard output fails).
// Any other command line returns untouched.
void answer_help_or_version(int argc, char *const argv[], const char *name, const char *help);

// How each program that writes a stream begins: --help and --version
// answered as above, then a closed pipe (SIGPIPE) and the file-size limit
// (SIGXFSZ) made failed writes that the program reports, not deaths by
// signal. Returns the name the program's messages go under: argv[0], or
// `name` when there is none.
const char *start_program(int argc, char *const argv[], const char *name, const char *help);
