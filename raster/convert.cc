// netpbm images and pictures: samples to components and back, and the
// palette of a picture's colour map.
#include "convert.h"

#include "endrun.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char *program_name = "";

// Takes printf's format and arguments. The program name before the message and the newline after
// it are added here, so callers pass neither.
void fail(const char *format, ...)
{
    std::fprintf(stderr, "%s: ", program_name);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    end_run(exit_failure);
}

// Rounds to the nearest thousandth in whole numbers, halves upward, by doubling both sides of the
// division: 128 of 255 gives 256255 / 510 = 502. maxval must not be zero.
std::int32_t sample_to_thousandths(unsigned sample, unsigned maxval)
{
    std::uint64_t twice = 2000 * static_cast<std::uint64_t>(sample) + maxval;
    return static_cast<std::int32_t>(twice / (2 * static_cast<std::uint64_t>(maxval)));
}

float sample_to_unit(unsigned sample, unsigned maxval)
{
    return static_cast<float>(static_cast<double>(sample) / maxval);
}

unsigned thousandths_to_sample(std::int32_t component, unsigned maxval, bool &clamped)
{
    if (component < 0 || component > 1000) {
        clamped = true;
        return component < 0 ? 0 : maxval;
    }
    // Widened to 64 bits before multiplying; 1000 is half the divisor, so 502 with maxval 255
    // gives 257020 / 2000 = 128, the sample it came from.
    std::uint64_t twice = 2 * static_cast<std::uint64_t>(component) * maxval + 1000;
    return static_cast<unsigned>(twice / 2000);
}

unsigned unit_to_sample(float component, unsigned maxval, bool &clamped)
{
    // Written as a negated range test so that a NaN fails it too, and comes out as sample 0 with
    // clamped set.
    if (!(component >= 0.0f && component <= 1.0f)) {
        clamped = true;
        return component > 1.0f ? maxval : 0;
    }
    // Positive, so the conversion's rounding toward zero is floor's.
    return static_cast<unsigned>(static_cast<double>(component) * maxval + 0.5);
}

// Returns the key's index, old or new, or -1 when a new key finds 256 colours already there. Keys
// already held are still found in a full palette.
int palette_add(Palette &palette, std::uint64_t key)
{
    std::uint64_t hash = key * 0x9E3779B97F4A7C15u;
    // The mask works only while slots is a power of two, and the probing below ends for a new key
    // only if some slot stays empty.
    unsigned slot = static_cast<unsigned>(hash >> 54) & (Palette::slots - 1);
    for (;;) {
        int stored = palette.slot_index[slot];
        if (stored == 0)
            break;
        if (palette.slot_key[slot] == key) {
            palette.last_key = key;
            palette.last_index = stored - 1;
            return stored - 1;
        }
        slot = (slot + 1) & (Palette::slots - 1);
    }
    if (palette.count == 256)
        return -1;
    int index = palette.count++;
    palette.slot_key[slot] = key;
    // Stored one higher than the index, since 0 marks an empty slot.
    palette.slot_index[slot] = static_cast<std::int16_t>(index + 1);
    // The key packs three 16-bit components, the first highest: 0xFFFF80000001 gives 0xFFFF,
    // 0x8000 and 1.
    palette.colour[index][0] = static_cast<unsigned>(key >> 32);
    palette.colour[index][1] = static_cast<unsigned>(key >> 16) & 0xFFFF;
    palette.colour[index][2] = static_cast<unsigned>(key) & 0xFFFF;
    palette.last_key = key;
    palette.last_index = index;
    return index;
}

int next_word(WordScan &scan, int argc, char *const argv[], const WordOption *table,
              int count)
{
    scan.value = nullptr;
    if (scan.index >= argc)
        return words_over;
    const char *word = argv[scan.index++];
    scan.word = word;
    if (scan.options_over || word[0] != '-' || word[1] == '\0') {
        scan.value = word;
        return operand_word;
    }
    const char *name = word + (word[1] == '-' ? 2 : 1);
    if (name[0] == '\0' && word[1] == '-') {
        scan.options_over = true;
        // Recurses once at most, as options_over now makes every later word an operand.
        return next_word(scan, argc, argv, table, count);
    }
    const char *equals = std::strchr(name, '=');
    std::size_t length = equals ? static_cast<std::size_t>(equals - name) : std::strlen(name);
    int found = unknown_word;
    for (int i = 0; i < count; ++i) {
        if (std::strncmp(table[i].name, name, length) != 0 || length == 0)
            continue;
        if (table[i].name[length] == '\0') { // a whole name beats any start of one
            found = i;
            break;
        }
        // With "scale" and "scan" in the table, "scal" finds the first and "sca" is ambiguous.
        found = found == unknown_word ? i : ambiguous_word;
    }
    if (found < 0)
        return found;
    if (!table[found].takes_value)
        return equals ? unknown_word : found;
    if (equals) {
        scan.value = equals + 1;
    } else if (scan.index < argc) {
        // The next word is taken whatever it looks like, even with a leading dash.
        scan.value = argv[scan.index++];
    } else {
        return word_without_value;
    }
    return found;
}
