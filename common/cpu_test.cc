// The CPU's answers and the limits KV_CPU sets on them.
#include "cpu.h"

#include <gtest/gtest.h>

#include <algorithm>

// Our answer against the compiler's own, fuller probe: a wrong bit would
// send a CPU down a path it cannot run, or keep it off one it can.
TEST(CpuFeatures, AgreeWithTheCompilersProbe)
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    CpuForms probed = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                              __builtin_cpu_supports("avx512vbmi")
                          ? CpuForms::avx512_vbmi
                      : __builtin_cpu_supports("avx2")  ? CpuForms::avx2
                      : __builtin_cpu_supports("ssse3") ? CpuForms::ssse3
                                                        : CpuForms::sse2;
    EXPECT_EQ(cpu_widest_forms(), probed);
    EXPECT_TRUE(x86_forms);
#else
    EXPECT_FALSE(x86_forms);
    EXPECT_EQ(cpu_widest_forms(), CpuForms::plain);
#endif
}

// A limit only ever narrows the forms: a test that asks for a form this CPU
// lacks gets what it has, never an instruction it cannot run.
TEST(CpuFeatures, LimitsNarrowTheForms)
{
    CpuForms all = cpu_forms_within(nullptr);
    const struct {
        const char *limit;
        CpuForms forms;
    } cases[] = {{"plain", CpuForms::plain},
                 {"sse2", std::min(all, CpuForms::sse2)},
                 {"ssse3", std::min(all, CpuForms::ssse3)},
                 {"avx2", std::min(all, CpuForms::avx2)},
                 {"avx512vbmi", all},
                 {"AVX2", all},
                 {"", all},
                 {"avx2 ", all}};
    for (const auto &c : cases)
        EXPECT_EQ(cpu_forms_within(c.limit), c.forms) << '"' << c.limit << '"';
    EXPECT_EQ(all, cpu_widest_forms());
}
