// How a program's run ends early: std::exit, or a way out that a harness
// running the program many times in one process has set.
#pragma once

// Every run that stops early ends here: std::exit, unless a harness has
// set its own way out (which must not return: a jump or a throw).
extern void (*end_run_hook)(int status);
[[noreturn]] void end_run(int status);
