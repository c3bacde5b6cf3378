// Sorting a chunk's values with where they came from.
#pragma once

#include <cstddef>
#include <cstdint>

// A value and its position in the chunk, in one word whose unsigned order
// is the value's signed order.
inline std::uint64_t ValueAt(std::int32_t value, std::uint32_t position) {
    return std::uint64_t{static_cast<std::uint32_t>(value) ^ 0x80000000u} << 32 | position;
}
inline std::int32_t ValueOf(std::uint64_t key) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32) ^ 0x80000000u);
}
inline std::uint32_t PositionOf(std::uint64_t key) { return static_cast<std::uint32_t>(key); }

// Sorts keys[0..n) by value, stably (equal values keep their order), with
// tmp[0..n) as room to work. A radix sort, 11 bits of the value a pass
// (three passes): a chunk's values cost a few passes over memory that is in
// cache, where a comparison sort would cost a mispredicted branch for most
// comparisons. Passes whose digit is the same in every key are skipped.
// n is below 2^32, and its counters, 24 KiB, are the thread's own.
void SortByValue(std::uint64_t* keys, std::uint64_t* tmp, std::size_t n);
