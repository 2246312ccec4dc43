// kvpjet: picture files to PCL raster graphics for a three-plane colour
// printer. The program is a library routine so that a harness can run it
// many times in one process.
#pragma once

// The whole program: options, picture from -f or standard input, the PCL
// stream on standard output. Returns the exit status of a complete run;
// every other run ends through end_run (endrun.h), and what it holds is
// let go of when a harness's way out unwinds it.
int kvpjet_main(int argc, char **argv);
