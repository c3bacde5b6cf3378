// A part's values tallied on the thread that parsed it, in a bounded table
// of its own: where a part holds each of a few values many times, whoever
// counts it may add each distinct value's tally to its node at once rather
// than count value by value (count/tallied_part.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tree/chunk.h"

// A part is tallied while it has at most kTallyMost distinct values. Each
// slot of the table names a distinct value by its index in the tally, so
// that the slots, 32 KiB, stay in a core's first-level cache, and the
// values and counts lie together, as many as there are distinct values.
inline constexpr std::size_t kTallySlots = 2 * kTallyMost;
static_assert(kTallyMost < 65535, "a slot holds an index in 16 bits");

// Past this many values, a part with more than three distinct values for
// every four is given up: nearly all new, its tally would save nothing.
inline constexpr std::size_t kTallyLook = 2048;

struct TallyTable {
    std::uint16_t slot[kTallySlots];  // 0: empty; d + 1: distinct value d
    std::uint32_t at[kTallyMost];     // the slot of distinct value d
};

// Where a part's tally goes: room for kTallyMost distinct values.
struct TallyRoom {
    std::int32_t* values;
    std::uint32_t* counts;  // occurrences
    std::uint32_t* first;   // position of the first
};

// Tallies x[0..n) into out, each distinct value once, in the order of
// their first occurrences; returns how many, or 0 when the part is given
// up (too many distinct values, or none at all), with out's contents
// undefined. The table is empty before and after.
std::size_t TallyPart(const std::int32_t* x, std::size_t n, TallyTable& table, const TallyRoom& out);
