// The forms of the programs' vector routines, and which of them this CPU
// runs. Only x86-64 builds have forms beyond the plain one; each CPU
// question costs microseconds under a virtual machine, so the answer is
// worked out once.
#pragma once

// The widest forms of a routine that a run uses, narrowest first. The
// plain form is on every CPU; SSE2 is on every x86-64.
enum class CpuForms { plain, sse2, ssse3, avx2, avx512_vbmi };

// Whether this build has the x86-64 forms (the *_x86.cc files).
#if defined(KV_X86_FORMS)
inline constexpr bool x86_forms = true;
#else
inline constexpr bool x86_forms = false;
#endif

// The widest forms this CPU runs, whatever KV_CPU says; asks the CPU.
// SSSE3 gives byte shuffles; AVX2 needs the system to save the 256-bit
// registers; AVX-512 is F, BW and VBMI (byte permutes) with the 512-bit
// and mask registers saved.
CpuForms cpu_widest_forms();

// What this CPU runs, held to the forms that `limit` names ("plain",
// "sse2", "ssse3", "avx2", "avx512vbmi") when they are narrower; a null or
// unknown limit holds nothing back.
CpuForms cpu_forms_within(const char *limit);

// cpu_forms_within the variable KV_CPU, so that tests and benchmarks can
// run each form on any machine; worked out at the first call only.
CpuForms cpu_forms();
