// Eight bytes at a time: where a run of decimal digits ends, and its value.
// The reader's fast path uses these when at least 8 bytes can be loaded.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// Little-endian loads; the word's lowest byte is the first in memory.
static_assert(std::endian::native == std::endian::little, "tally's fast path reads little-endian words");

inline std::uint64_t LoadWord(const unsigned char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// How many of the word's bytes, from the first, are '0'..'9' (0 to 8).
// A byte below '0' makes w - 0x30.. borrow and one above '9' makes
// w + 0x46.. reach 0x80; either sets the byte's top bit. A borrow or carry
// only ever spills into later bytes, past the first non-digit, which is all
// that is looked for.
inline unsigned DigitCount(std::uint64_t w) {
    const std::uint64_t below = w - 0x3030303030303030u;
    const std::uint64_t above = w + 0x4646464646464646u;
    const std::uint64_t stop = (below | above) & 0x8080808080808080u;
    return stop == 0 ? 8u : static_cast<unsigned>(__builtin_ctzll(stop)) / 8u;
}

// The value of the first n digits of w, 1 <= n <= 8: they are moved to the
// top of the word (the bytes shifted in stand for leading zeros) and
// combined in pairs, fours and eights by multiplication.
inline std::uint32_t DigitsValue(std::uint64_t w, unsigned n) {
    std::uint64_t v = (w - 0x3030303030303030u) << (8 * (8 - n));
    v = (v * 10) + (v >> 8);  // each 16 bits: two digits, in the low byte
    v = (((v & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
         (((v >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >> 32;
    return static_cast<std::uint32_t>(v);
}
