// The one end of a run that stops early, for every program that a harness
// also runs in-process.
#include "endrun.h"

#include <cstdlib>

void (*end_run_hook)(int status) = nullptr;

void end_run(int status)
{
    if (end_run_hook)
        end_run_hook(status);
    std::exit(status);
}
