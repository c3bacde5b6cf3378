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
    return static_cast<unsigned>(std::countr_zero(stop)) / 8u;  // 64 / 8 when none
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

// The value of the n digits at p, 1 <= n <= 16, read as two words: exact in
// 64 bits; the caller reduces it modulo 2^32, the number's meaning.
inline std::uint64_t LongDigitsValue(const unsigned char* p, unsigned n) {
    static constexpr std::uint64_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    const std::uint64_t high = DigitsValue(LoadWord(p), n < 8 ? n : 8);
    if (n <= 8) return high;
    return high * kPow10[n - 8] + DigitsValue(LoadWord(p + 8), n - 8);
}

// magnitude, or 0 - magnitude when negative, modulo 2^32, without a branch:
// half the numbers may be negative at random.
inline std::uint32_t ApplySign(std::uint32_t magnitude, bool negative) {
    const std::uint32_t minus = negative ? 1u : 0u;
    return (magnitude ^ (0u - minus)) + minus;
}
