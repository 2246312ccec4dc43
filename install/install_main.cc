// install: the package from its distribution disks onto a hard disk.
#include "dos.h"
#include "help.h"
#include "installer.h"

#include <cstdlib>

// Runs the installation in one fixed order: the answers fill install_state, and install_disks then
// copies to the directories they name. The product directory is asked first because the default
// paths of both optional parts are built from it.
static const char help_text[] =
    "usage: INSTALL.EXE\n"
    "Installs Kelvane from its five distribution disks in one full-screen window,\n"
    "in a terminal of 80 x 24 or larger. It takes no options; start it from the\n"
    "disk in the floppy drive.\n"
    "\n"
    "  DOS_DRIVE_A ... DOS_DRIVE_Z   the directory each drive letter stands for\n"
    "  COMSPEC                       the command interpreter that copies (doscmd)\n"
    "\n"
    "Exit status: 0 a complete installation, 255 an abort or Ctrl-C.\n";

int main(int argc, char **argv)
{
    answer_help_or_version(argc, argv, "install", help_text);
    dos_start();
    std::atexit(dos_end_command);  // no command outlives an exit of ours
    start_up(argc > 0 && argv[0] ? argv[0] : "");
    ask_product_directory();
    ask_api_software();
    ask_sample_parts();
    install_disks();
    // Does not return, so the exit status is set there.
    complete_installation();
}
