// kvps' grey samples in the x86-64 forms, in samples_x86.cc; called only
// where x86_forms holds, for samples set up for SSSE3 or wider.
#pragma once

#include "samples.h"

// As take_buffered_runs and look_up, in the widest form the samples allow.
std::size_t take_buffered_runs_x86(PictureInput &in, const GreySamples &samples,
                                   unsigned char *out, std::size_t room);
void look_up_x86(const GreySamples &s, const unsigned char *from, unsigned char *to, int count);
