// The answers of a CPU for which the build has only the plain forms.
#include "cpu.h"

CpuForms cpu_widest_forms()
{
    return CpuForms::plain;
}
