// kvps' command: the program is kvps_main.
#include "kvps.h"

int main(int argc, char **argv)
{
    return kvps_main(argc, argv);
}
