// doscmd /C "command line": runs one COPY or DEL line over the DOS drives.
#include "dos.h"
#include "doscmd.h"
#include "output.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    const char *program = argc > 0 && argv[0] ? argv[0] : "doscmd";
    if (argc != 3 || (std::strcmp(argv[1], "/C") != 0 && std::strcmp(argv[1], "/c") != 0)) {
        std::fprintf(stderr, "usage: %s /C \"command line\"\n", program);
        return doscmd_failure;
    }
    ignore_broken_pipe();
    dos_start();
    return run_command_line(argv[2]);
}
