/*
 * Runs the library routine once, its return value becoming the exit status.
 */
#include "kvpjet.h"

int main(int argc, char **argv)
{
    return kvpjet_main(argc, argv);
}
