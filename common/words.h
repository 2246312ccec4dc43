// Words read from bytes and written back in little-endian order on every
// CPU, so that code testing several bytes at once by masks and shifts
// means the same bytes whatever the byte order.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

inline std::uint64_t load_le64(const unsigned char *p)
{
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big)
        w = __builtin_bswap64(w);
    return w;
}

inline std::uint32_t load_le32(const unsigned char *p)
{
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big)
        w = __builtin_bswap32(w);
    return w;
}

// The low `bytes` (at most 4) bytes of v, lowest first.
inline void store_le32(unsigned char *p, std::uint32_t v, std::size_t bytes)
{
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    std::memcpy(p, &v, bytes);
}
