// What this CPU, and the system on it, can run beyond the x86-64 baseline.
// Each call asks the CPU afresh, and under a virtual machine each question
// costs microseconds: ask once, and only where the answer pays.
#pragma once

// SSSE3 (byte shuffles).
bool cpu_has_ssse3();

// AVX2, with the system saving the 256-bit registers.
bool cpu_has_avx2();

// AVX-512 F, BW and VBMI (byte permutes), with the system saving the
// 512-bit and mask registers.
bool cpu_has_avx512_vbmi();

// The widest forms of a routine that a run uses, narrowest first; SSE2 is
// on every x86-64.
enum class CpuForms { plain, sse2, ssse3, avx2, avx512_vbmi };

// What this CPU runs, held to the forms that `limit` names ("plain",
// "sse2", "ssse3", "avx2", "avx512vbmi") when they are narrower; a null or
// unknown limit holds nothing back.
CpuForms cpu_forms_within(const char *limit);

// cpu_forms_within the variable KV_CPU, so that tests and benchmarks can
// run each form on any machine; worked out at the first call only.
CpuForms cpu_forms();
