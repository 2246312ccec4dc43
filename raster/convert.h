// What kvpictopnm and pnmtokvpic share: colour components between the
// picture's scales and PNM samples, the colour map that an image builds as
// it is read, and options in netpbm's style.
#pragma once

#include <cstdint>

// Both programs: 0 after the whole image, 1 on any failure.
enum ExitStatus { exit_success = 0, exit_failure = 1 };

// Word 0 of the command line, as invoked, that messages begin with.
extern const char *program_name;

// "program: message" on standard error, and the run ends: exit_failure.
[[noreturn]] void fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Samples of 0 .. maxval (1 .. 65535) to the picture's scales: thousandths
// rounded to nearest (half up), or the quotient held in single precision.
// Either way back through the functions below gives the sample again, for
// thousandths as long as maxval is at most 1000.
std::int32_t sample_to_thousandths(unsigned sample, unsigned maxval);
float sample_to_unit(unsigned sample, unsigned maxval);

// The picture's scales to samples, rounded to nearest; a component outside
// 0 .. 1000 (0.0 .. 1.0, NaN included) is clamped and sets `clamped`.
unsigned thousandths_to_sample(std::int32_t component, unsigned maxval, bool &clamped);
unsigned unit_to_sample(float component, unsigned maxval, bool &clamped);

// Colours in order of first appearance, at most 256. Components are
// samples of up to 16 bits.
struct Palette {
    static constexpr int slots = 1024; // a power of two, four times the colours
    int count = 0;
    unsigned colour[256][3] = {};
    std::uint64_t slot_key[slots] = {};
    std::int16_t slot_index[slots] = {}; // index + 1; 0 for an empty slot
    std::uint64_t last_key = 0;
    int last_index = -1;
};

int palette_add(Palette &palette, std::uint64_t key);

// The index of the colour, given a new one the first time it is seen; -1
// when it would be the 257th.
inline int palette_index(Palette &palette, unsigned red, unsigned green, unsigned blue)
{
    std::uint64_t key = static_cast<std::uint64_t>(red) << 32 |
                        static_cast<std::uint64_t>(green) << 16 | blue;
    if (key == palette.last_key && palette.last_index >= 0)
        return palette.last_index;
    return palette_add(palette, key);
}

// Options as netpbm's programs take them: one or two dashes, any unique
// start of a name ("-max" for -maxval), a value as the next word or after
// '='. Options and operands may come in any order; "--" ends the options.
struct WordOption {
    const char *name;
    bool takes_value;
};

enum WordResult {
    words_over = -1,
    operand_word = -2,     // `value` is the word
    unknown_word = -3,     // `word` is the option
    ambiguous_word = -4,
    word_without_value = -5,
};

struct WordScan {
    int index = 1;
    bool options_over = false;
    const char *word = nullptr;  // the word last looked at
    const char *value = nullptr; // the option's value, or the operand
};

// The position in `table` of the next option, or one of the WordResults.
int next_word(WordScan &scan, int argc, char *const argv[], const WordOption *table,
              int count);
