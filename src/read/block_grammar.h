// The grammar of a 64-byte block, shared by every reading path: from the
// block's byte masks, which numbers it holds that can be taken at once, and
// where reading goes on after them. The paths differ only in how they make
// the masks and how they turn the numbers' digits into values.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "read/digits.h"

// Bit i stands for byte i of the block.
struct ByteClasses {
    std::uint64_t digit;
    std::uint64_t space;  // the six white-space bytes of the C locale
    std::uint64_t sign;   // '+' or '-'
    std::uint64_t minus;  // '-'
};

// The numbers of a block that begins between numbers, taken in order while
// each is valid up to its end, ends inside the block and has at most
// sixteen digits (longer ones are left to the scalar path).
struct BlockNumbers {
    std::uint64_t starts;    // the first digit of each number taken
    std::uint64_t lasts;     // the last digit of each
    std::uint64_t negative;  // bit s set when the number whose first digit
                             // is s has a '-' before it
    unsigned next;           // how far reading moves on: to the first byte
                             // after them that is not white space, 64 when
                             // none is; 0 when the block gives no progress
    bool over4;              // some number taken has more than 4 digits
    bool over8;              // some number taken has more than 8 digits
};

// Bytes a block needs readable from its start: the block, and the second
// word of a number whose first digit is its last byte.
inline constexpr std::ptrdiff_t kBlockReach = 64 + 16;

// A block holds at most 32 numbers.
inline constexpr std::size_t kBlockMostNumbers = 32;

[[gnu::always_inline]] inline BlockNumbers FindNumbers(const ByteClasses& c) {
    const std::uint64_t d = c.digit;
    // A sign counts only when a digit follows it at once.
    const std::uint64_t bad = ~(d | c.space | (c.sign & (d >> 1)));
    // Bit i of run17: bytes i to i + 16 are all digits.
    const std::uint64_t run2 = d & (d >> 1);
    const std::uint64_t run4 = run2 & (run2 >> 2);
    const std::uint64_t run8 = run4 & (run4 >> 4);
    const std::uint64_t run17 = run8 & (run8 >> 8) & (d >> 16);
    // Numbers are taken while their last digit lies before the first bad
    // byte (which may end the number), before the first number too long,
    // and before byte 63, after which a number may go on in the next block.
    unsigned limit = 63;
    limit = std::min(limit, static_cast<unsigned>(std::countr_zero(bad)));
    limit = std::min(limit, static_cast<unsigned>(std::countr_zero(run17)));
    BlockNumbers b{};
    b.lasts = d & ~(d >> 1) & ((std::uint64_t{1} << limit) - 1);
    // The number after the last one taken starts after its last digit.
    const unsigned done = b.lasts == 0 ? 0 : 64 - static_cast<unsigned>(std::countl_zero(b.lasts));
    const std::uint64_t taken = (std::uint64_t{1} << done) - 1;
    b.starts = d & ~(d << 1) & taken;
    b.negative = c.minus << 1;
    b.next = static_cast<unsigned>(std::countr_zero(~c.space & (~std::uint64_t{0} << done)));
    // A run that starts among the numbers taken ends inside them.
    b.over4 = (run4 & (d >> 4) & taken) != 0;
    b.over8 = (run8 & (d >> 8) & taken) != 0;
    return b;
}

// Just past the last digit of number k of a block (counting from 0).
inline unsigned EndOfNumber(std::uint64_t lasts, unsigned k) {
    for (unsigned i = 0; i < k; ++i) lasts &= lasts - 1;
    return static_cast<unsigned>(std::countr_zero(lasts)) + 1;
}

// What a block's numbers came to.
struct Converted {
    unsigned values;  // stored before the first 0, or all of them
    bool zero;        // a 0 came after those
};

// Turns the numbers of b, at p, into values in out, one after another,
// eight digits at a time. Unsigned arithmetic: a number wraps modulo 2^32,
// its meaning. (The count of numbers comes from the loop, not a popcount,
// which plain x86-64 has no instruction for.)
[[gnu::always_inline]] inline Converted ConvertOneByOne(const unsigned char* p, const BlockNumbers& b,
                                                        std::int32_t* out) {
    std::uint64_t starts = b.starts;
    std::uint64_t lasts = b.lasts;
    bool zero = false;
    unsigned k = 0;
    for (; starts != 0; ++k) {
        const auto s = static_cast<unsigned>(std::countr_zero(starts));
        const auto l = static_cast<unsigned>(std::countr_zero(lasts));
        const auto magnitude = static_cast<std::uint32_t>(LongDigitsValue(p + s, l - s + 1));
        const std::uint32_t value = ApplySign(magnitude, ((b.negative >> s) & 1u) != 0);
        out[k] = static_cast<std::int32_t>(value);
        zero |= value == 0;
        starts &= starts - 1;
        lasts &= lasts - 1;
    }
    if (!zero) return {k, false};
    unsigned first = 0;
    while (out[first] != 0) ++first;
    return {first, true};
}

enum class BlockStop { one_at_a_time, zero, full };

// Parses whole blocks from p while they hold nothing but numbers that can
// be taken at once and white space, out[count..max) being the room left.
// Returns zero with p just past the 0; full when the chunk is full,
// whichever way the blocks ended; one_at_a_time, with p between numbers,
// when a block begins with anything else (bad text, a longer number) or the
// data or the room is too short for a block: the caller then takes one
// number on the scalar path.
//
// Path gives Classify(p) -> ByteClasses, Convert(p, BlockNumbers, out)
// -> Converted, as ConvertOneByOne, and Takes(BlockNumbers): whether this
// loop converts the block; where it does not, the loop stops before it,
// with no stop, for another loop of the path's.
template <class Path>
[[gnu::always_inline]] inline std::optional<BlockStop> ParseBlocksWith(const unsigned char*& p,
                                                                       const unsigned char* end, std::int32_t* out,
                                                                       std::size_t& count, std::size_t max) {
    while (end - p >= kBlockReach && max - count >= kBlockMostNumbers) {
        const BlockNumbers b = FindNumbers(Path::Classify(p));
        if (!Path::Takes(b)) return std::nullopt;
        const Converted v = Path::Convert(p, b, out + count);
        count += v.values;
        if (v.zero) {
            p += EndOfNumber(b.lasts, v.values);
            return BlockStop::zero;
        }
        if (b.next == 0) break;
        p += b.next;
    }
    // However the blocks ended, a full chunk has no room for the number the
    // caller would take next.
    return count == max ? BlockStop::full : BlockStop::one_at_a_time;
}
