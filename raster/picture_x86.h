// The picture reader's x86-64 forms, in picture_x86.cc; called only where
// x86_forms holds.
#pragma once

// Eight repeat runs at a time, each of at most 16 pixels, spread by SSSE3
// byte shuffles, while they end inside the row (with 128 bytes to `end`)
// and p is not past `limit`, from where 16 bytes may be read. Returns the
// new end of the output; p is moved past the runs taken.
unsigned char *short_repeat_runs_ssse3(const unsigned char *&p, const unsigned char *limit,
                                       unsigned char *out, const unsigned char *end);
