// kvps' grey samples: each pixel value's sample, and runs of the pixel
// data turned into samples as they are read. Literal runs are looked up 16
// values at a time with SSSE3 byte shuffles, 32 with AVX2, 64 with AVX-512
// VBMI, by the form the samples were set up for; every form gives the same.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu.h"
#include "picture.h"

// The sample of each pixel value (the low 8 bits of its grey level), and
// the same table in the forms that the vector forms look values up in.
struct GreySamples {
    unsigned char sample[256];
    // For byte shuffles: the samples' rows of 16 XORed with their
    // neighbours so that XORs of the rows a value meets add up to its
    // sample (see set_grey_samples).
    alignas(16) unsigned char chained[16][16];
    CpuForms form = CpuForms::plain; // how literal runs are looked up
};

void set_grey_samples(GreySamples &samples, const std::int16_t grey[256], CpuForms form);

// The runs that lie whole in the input's buffer as samples into `out`,
// while `room` has 128 bytes left; returns the samples written, 0 when the
// next run has to be read through read_run_samples.
std::size_t take_buffered_runs(PictureInput &in, const GreySamples &samples, unsigned char *out,
                               std::size_t room);

// One run of the pixel data as samples into `out`, which has room for 128;
// `count` and the status as read_run_pixels gives them.
ReadStatus read_run_samples(PictureInput &in, const GreySamples &samples, unsigned char *out,
                            int &count);
