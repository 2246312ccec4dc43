// kvps' grey samples in the x86-64 forms, in samples_x86.cc; called only
// where x86_forms holds, for samples set up for SSSE3 or wider.
#pragma once

#include <cstddef>

#include "cpu.h"
#include "picture.h"

// The tables of a GreySamples: each value's sample, and the rows of 16
// chained for byte shuffles.
struct SampleTables {
    const unsigned char *sample;        // 256
    const unsigned char (*chained)[16]; // 16 rows, 16-byte aligned
};

// As take_buffered_runs and the look-up of a literal run, in the widest
// form `form` allows, from SSSE3 on.
std::size_t take_buffered_runs_x86(PictureInput &in, CpuForms form, SampleTables tables,
                                   unsigned char *out, std::size_t room);
void look_up_x86(CpuForms form, SampleTables tables, const unsigned char *from, unsigned char *to,
                 int count);
