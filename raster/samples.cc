// kvps' grey samples: the tables, and runs as samples in the plain form or
// through the x86-64 forms of samples_x86.cc.
#include "samples.h"

#include "samples_x86.h"

#include <cstring>

void set_grey_samples(GreySamples &samples, const std::int16_t grey[256], CpuForms form)
{
    for (int v = 0; v < 256; ++v)
        samples.sample[v] = static_cast<unsigned char>(static_cast<unsigned>(grey[v]) & 0xFF);
    // A byte shuffle gives 0 where the index has bit 7 set, else the entry
    // at its low 4 bits. With index v - 16h for h = 0 .. 7, value v below
    // 128 meets rows 0 .. v / 16, so those rows XOR up to its samples' row
    // when each holds its samples XOR the row before. Value v from 128, with
    // the same indices for h = 1 .. 7, meets rows v / 16 - 7 .. 7: those
    // hold samples' rows 8 + h XOR 7 + h, which add up to row v / 16 XOR
    // row 15, and row 15 itself is row 8, met by index v - 128. Bit 7 of v
    // picks the half's sum.
    auto row = [&](int k, int lo) { return samples.sample[16 * k + lo]; };
    for (int lo = 0; lo < 16; ++lo) {
        for (int h = 0; h < 8; ++h)
            samples.chained[h][lo] =
                static_cast<unsigned char>(row(h, lo) ^ (h == 0 ? 0 : row(h - 1, lo)));
        samples.chained[8][lo] = row(15, lo);
        for (int h = 1; h < 8; ++h)
            samples.chained[8 + h][lo] =
                static_cast<unsigned char>(row(8 + h, lo) ^ row(7 + h, lo));
    }
    samples.form = form;
}

namespace {

// Each form looks up literal runs (`literal`: `count` values from `from`,
// where 128 bytes may be read, to `to`, where 128 may be written) and
// fills repeat runs (`repeat`: `count` samples of value v), as
// take_whole_runs asks.
struct PlainForm {
    const GreySamples &s;
    void literal(const unsigned char *from, unsigned char *to, std::size_t count) const
    {
        for (std::size_t i = 0; i < count; ++i)
            to[i] = s.sample[from[i]];
    }
    void repeat(unsigned char v, unsigned char *to, std::size_t count) const
    {
        std::memset(to, s.sample[v], count);
    }
};

// The values of a literal run (up to 128) to samples; `from` and `to`
// have room for 128.
void look_up(const GreySamples &s, const unsigned char *from, unsigned char *to, int count)
{
    if constexpr (x86_forms) {
        if (s.form >= CpuForms::ssse3) {
            look_up_x86(s.form, {s.sample, s.chained}, from, to, count);
            return;
        }
    }
    PlainForm{s}.literal(from, to, static_cast<std::size_t>(count));
}

} // namespace

std::size_t take_buffered_runs(PictureInput &in, const GreySamples &samples, unsigned char *out,
                               std::size_t room)
{
    if constexpr (x86_forms)
        if (samples.form >= CpuForms::ssse3)
            return take_buffered_runs_x86(in, samples.form, {samples.sample, samples.chained}, out,
                                          room);
    return take_whole_runs(in, PlainForm{samples}, out, room);
}

ReadStatus read_run_samples(PictureInput &in, const GreySamples &samples, unsigned char *out,
                            int &count)
{
    RunKind kind = RunKind::literal;
    ReadStatus status = read_run_pixels(in, out, count, kind);
    if (count > 0 && kind == RunKind::repeat)
        std::memset(out, samples.sample[out[0]], static_cast<std::size_t>(count));
    else
        look_up(samples, out, out, count);
    return status;
}
