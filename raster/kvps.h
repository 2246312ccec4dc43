// kvps: a picture file as a one-page PostScript document in grey levels.
// The pieces that shape the document, kept apart from the program's
// streams so that tests can look at them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "grey.h"
#include "hexlines.h"
#include "page.h"
#include "picture.h"
#include "samples.h"

// "Mon Dec 01 10:08:01 2025": English names whatever the locale. `text`
// has room for 32 bytes.
void format_creation_date(const std::tm &when, char *text);

// The part of the path after its last '/'.
const char *picture_title(const char *path);
