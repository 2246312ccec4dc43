// Command-line option scanner shared by the output programs and kvcfg.
// One option per word, no grouping, no reordering; an option's argument
// may not begin with '-'.
#pragma once

#include <cstdint>

// Index of the next word to examine; only the scanner changes it. Kept as a
// plain int so a command line of more than 32767 words cannot wrap it.
extern int option_index;
// Argument of the option last returned, pointing into argv; null for a flag.
extern char *option_argument;
// When set, an invalid option is reported on standard error.
extern std::int16_t option_messages;

// Returns the option letter, '?' for an invalid option or a missing or
// rejected argument, and -1 when the options are over.
std::int16_t next_option(int argc, char *const argv[], const char *options);
