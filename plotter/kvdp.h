// kvdp: plot command file to HP-GL for a pen plotter.
#pragma once

#include "plotfile.h"

int kvdp_main(int argc, char *argv[]);

// The same in a run that the caller holds (its lock file name set), so that
// a harness can close its command file after a run that ended early.
int run_kvdp(PlotRun &run, int argc, char *argv[]);
