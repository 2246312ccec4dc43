// kvps' hex lines in the x86-64 forms, in hexlines_x86.cc; called only
// where x86_forms holds.
#pragma once

#include <cstddef>

#include "cpu.h"

// `lines` whole lines of 64 samples in the widest form `form` allows, from
// SSSE3 on, by the 16 `digits`; each line but the last gets its line end.
// Returns the end.
char *encode_lines_x86(CpuForms form, const char *digits, const unsigned char *samples,
                       std::size_t lines, char *p);
