// The forms a run uses: what the CPU runs, held back by KV_CPU.
#include "cpu.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

CpuForms cpu_forms_within(const char *limit)
{
    CpuForms forms = cpu_widest_forms();
    static const struct {
        const char *name;
        CpuForms forms;
    } names[] = {{"plain", CpuForms::plain},
                 {"sse2", CpuForms::sse2},
                 {"ssse3", CpuForms::ssse3},
                 {"avx2", CpuForms::avx2},
                 {"avx512vbmi", CpuForms::avx512_vbmi}};
    for (const auto &n : names)
        if (limit && std::strcmp(limit, n.name) == 0 && n.forms < forms)
            forms = n.forms;
    return forms;
}

CpuForms cpu_forms()
{
    // An atomic, not a guarded static, which would need the C++ runtime's
    // guard: kvpjet's threads may ask too, and two first askers work out
    // the same answer.
    static std::atomic<int> known{-1};
    int forms = known.load(std::memory_order_relaxed);
    if (forms < 0) {
        forms = static_cast<int>(cpu_forms_within(std::getenv("KV_CPU")));
        known.store(forms, std::memory_order_relaxed);
    }
    return static_cast<CpuForms>(forms);
}
