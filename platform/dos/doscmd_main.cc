// doscmd /C "command line": runs one COPY or DEL line over the DOS drives.
#include "doscmd.h"
#include "drives.h"
#include "help.h"

#include <cstdio>
#include <cstring>

static const char help_text[] =
    "usage: doscmd /C \"command line\"\n"
    "Runs one COPY or DEL command line over the DOS drives of DOS_DRIVE_A ...\n"
    "DOS_DRIVE_Z, as the installer's command interpreter (COMSPEC).\n"
    "\n"
    "  /C line   COPY source [target], DEL name; >NUL or >name redirect the messages\n"
    "\n"
    "Exit status: 0 success, 1 nothing copied or deleted, a failed copy, a bad line;\n"
    "2 wrong usage.\n";

int main(int argc, char **argv)
{
    const char *program = start_program(argc, argv, "doscmd", help_text);
    if (argc != 3 || (std::strcmp(argv[1], "/C") != 0 && std::strcmp(argv[1], "/c") != 0)) {
        std::fprintf(stderr, "usage: %s /C \"command line\"\n", program);
        return doscmd_usage;  // as kvinstall and insert-disk end on a wrong call
    }
    dos_start();
    return run_command_line(argv[2]);
}
