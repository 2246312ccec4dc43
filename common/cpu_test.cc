// The CPU's answers and the limits KV_CPU sets on them.
#include "cpu.h"

#include <gtest/gtest.h>

#include <algorithm>

// Our three questions against the compiler's own, fuller probe: a wrong bit
// would send a CPU down a path it cannot run, or keep it off one it can.
TEST(CpuFeatures, AgreeWithTheCompilersProbe)
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    EXPECT_EQ(cpu_has_ssse3(), __builtin_cpu_supports("ssse3") != 0);
    EXPECT_EQ(cpu_has_avx2(), __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(cpu_has_avx512_vbmi(), __builtin_cpu_supports("avx512f") &&
                                         __builtin_cpu_supports("avx512bw") &&
                                         __builtin_cpu_supports("avx512vbmi"));
    EXPECT_TRUE(x86_forms);
#else
    EXPECT_FALSE(x86_forms);
    EXPECT_FALSE(cpu_has_ssse3());
    EXPECT_FALSE(cpu_has_avx2());
    EXPECT_FALSE(cpu_has_avx512_vbmi());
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
    CpuForms widest = !x86_forms            ? CpuForms::plain
                      : cpu_has_avx512_vbmi() ? CpuForms::avx512_vbmi
                      : cpu_has_avx2()        ? CpuForms::avx2
                      : cpu_has_ssse3()       ? CpuForms::ssse3
                                              : CpuForms::sse2;
    EXPECT_EQ(all, widest);
}
