// kvpjet's command: the program is kvpjet_main, which a harness also runs.
#include "kvpjet.h"

int main(int argc, char **argv)
{
    return kvpjet_main(argc, argv);
}
