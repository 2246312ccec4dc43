// What this CPU, and the system on it, can run beyond the x86-64 baseline.
// Each call asks the CPU afresh, and under a virtual machine each question
// costs microseconds: ask once, and only where the answer pays.
#pragma once

// AVX2, with the system saving the 256-bit registers.
bool cpu_has_avx2();

// AVX-512 F, BW and VBMI (byte permutes), with the system saving the
// 512-bit and mask registers.
bool cpu_has_avx512_vbmi();
