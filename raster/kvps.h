// kvps: a picture file as a one-page PostScript document in grey levels.
// The pieces that shape the document, kept apart from the program's
// streams so that tests can look at them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "hexlines.h"
#include "page.h"
#include "picture.h"
#include "samples.h"

// The grey level of a colour in thousandths, in 80-bit extended precision:
// 1000, 1000, 1000 gives 254 (in double it would be 255). Values outside
// 0..1000 are not clamped; the result keeps the low 16 bits.
std::int16_t grey_level(std::int32_t red, std::int32_t green, std::int32_t blue);

// "Mon Dec 01 10:08:01 2025": English names whatever the locale. `text`
// has room for 32 bytes.
void format_creation_date(const std::tm &when, char *text);

// The part of the path after its last '/'.
const char *picture_title(const char *path);
