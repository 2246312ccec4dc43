#include "kvcfg.h"

int main(int argc, char *argv[])
{
    return kvcfg_main(argc, argv);
}
