// The x86-64 CPU's answers: three cpuid questions and the registers the
// system saves.
#include "cpu.h"

#include <cpuid.h>

namespace {

struct Features {
    unsigned leaf1_ecx = 0;
    unsigned leaf7_ebx = 0;
    unsigned leaf7_ecx = 0;
    unsigned long long enabled_state = 0; // XCR0: the registers the system saves
};

// Three questions to the CPU, not the dozens of the compiler's own probe.
Features ask_cpu()
{
    Features f;
    unsigned a, b, c, d;
    unsigned max_leaf = __get_cpuid_max(0, nullptr);
    if (max_leaf < 1)
        return f;
    __cpuid(1, a, b, c, d);
    f.leaf1_ecx = c;
    if (max_leaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        f.leaf7_ebx = b;
        f.leaf7_ecx = c;
    }
    if (f.leaf1_ecx & bit_OSXSAVE) {
        unsigned low, high;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        f.enabled_state = static_cast<unsigned long long>(high) << 32 | low;
    }
    return f;
}

constexpr unsigned long long sse_avx_state = 0x06;        // XMM, YMM upper halves
constexpr unsigned long long avx512_state = 0xE0 | 0x06;  // and opmask, ZMM

bool has_ssse3(const Features &f)
{
    return f.leaf1_ecx & bit_SSSE3;
}

bool has_avx2(const Features &f)
{
    return (f.enabled_state & sse_avx_state) == sse_avx_state && (f.leaf7_ebx & bit_AVX2);
}

bool has_avx512_vbmi(const Features &f)
{
    return (f.enabled_state & avx512_state) == avx512_state && (f.leaf7_ebx & bit_AVX512F) &&
           (f.leaf7_ebx & bit_AVX512BW) && (f.leaf7_ecx & bit_AVX512VBMI);
}

} // namespace

CpuForms cpu_widest_forms()
{
    Features f = ask_cpu();
    return has_avx512_vbmi(f) ? CpuForms::avx512_vbmi
           : has_avx2(f)      ? CpuForms::avx2
           : has_ssse3(f)     ? CpuForms::ssse3
                              : CpuForms::sse2;
}
