// kvdp: plot command file to HP-GL for a pen plotter.
#pragma once

#include "plotfile.h"

int kvdp_main(int argc, char *argv[]);
