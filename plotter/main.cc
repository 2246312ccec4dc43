// kvdp's entry point.
#include "kvdp.h"

int main(int argc, char *argv[])
{
    return kvdp_main(argc, argv);
}
