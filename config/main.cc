// kvcfg: the program is kvcfg_main.
#include "kvcfg.h"

int main(int argc, char *argv[])
{
    kvcfg_main(argc, argv);
}
