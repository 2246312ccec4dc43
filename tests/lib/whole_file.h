// A file's bytes whole, for the C++ tests that look at what was written.
#pragma once

#include <cstdio>
#include <string>

// The file's bytes, or "(missing)" when it cannot be opened, so that a
// missing file never passes for an empty one.
inline std::string whole_file(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return "(missing)";
    std::string bytes;
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;)
        bytes.append(block, n);
    std::fclose(f);
    return bytes;
}
