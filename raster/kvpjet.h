// kvpjet: picture files to PCL raster graphics for a three-plane colour
// printer. The program is a library routine so that a harness can run it
// many times in one process.
#pragma once

// The whole program: options, picture from -f or standard input, the PCL
// stream on standard output. Returns the exit status of a complete run.
int kvpjet_main(int argc, char **argv);

// Every run that stops early ends here: std::exit, unless a harness has
// set its own way out (which must not return).
extern void (*end_run_hook)(int status);
[[noreturn]] void end_run(int status);

// Closes what a run left open (input, scratch files) and restores the
// start-up settings, for the next run in the same process.
void kvpjet_reset();
