// The answers of a CPU for which the build has only the plain forms.
#include "cpu.h"

bool cpu_has_ssse3()
{
    return false;
}

bool cpu_has_avx2()
{
    return false;
}

bool cpu_has_avx512_vbmi()
{
    return false;
}

CpuForms cpu_widest_forms()
{
    return CpuForms::plain;
}
