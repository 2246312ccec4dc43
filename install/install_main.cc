// install: the package from its distribution disks onto a hard disk.
#include "dos.h"
#include "installer.h"

int main(int argc, char **argv)
{
    dos_start();
    start_up(argc > 0 && argv[0] ? argv[0] : "");
    ask_product_directory();
    ask_api_software();
    ask_sample_parts();
    install_disks();
    complete_installation();
}
