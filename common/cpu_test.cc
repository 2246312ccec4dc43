#include "cpu.h"

#include <gtest/gtest.h>

// Our three questions against the compiler's own, fuller probe: a wrong bit
// would send a CPU down a path it cannot run, or keep it off one it can.
TEST(CpuFeatures, AgreeWithTheCompilersProbe)
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    EXPECT_EQ(cpu_has_avx2(), __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(cpu_has_avx512_vbmi(), __builtin_cpu_supports("avx512f") &&
                                         __builtin_cpu_supports("avx512bw") &&
                                         __builtin_cpu_supports("avx512vbmi"));
#else
    EXPECT_FALSE(cpu_has_avx2());
    EXPECT_FALSE(cpu_has_avx512_vbmi());
#endif
}
