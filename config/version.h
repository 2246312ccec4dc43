// The product version and the header lines of the product's data files.
// Every header ends in "-- v" and the file format's own version number.
#pragma once

// The product version text, the build's own.
extern const char *const product_version;
extern const char config_header[];
extern const char assembly_header[];
extern const char material_header[];

// The last version number vN.M in a text, scanning from its end, as
// N * 1000 + M (N at most 31, M at most 999); 0 when there is none.
int header_version(const char *text);
