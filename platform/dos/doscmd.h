// doscmd: the command interpreter the installer runs for its COPY and DEL
// lines, over the same DOS drive table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum DoscmdStatus { doscmd_success = 0, doscmd_failure = 1, doscmd_usage = 2 };

// One command line taken apart: the command word, its arguments and the
// last output redirection (">name" or ">>name" anywhere after the word).
struct CommandLine {
    std::string word;
    std::vector<std::string> arguments;
    std::string redirection;
    bool redirected = false;
    bool append = false;
};

// False, with a message, when a '>' names nothing.
bool parse_command_line(std::string_view line, CommandLine &command, std::string &error);

// Runs one line as the interpreter's /C does and gives its exit status.
// Messages go to standard output or to where the line redirects them.
int run_command_line(std::string_view line);
