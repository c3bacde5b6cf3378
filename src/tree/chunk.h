// The unit of counting: values are read, and counted by InsertMany and
// its steps, a chunk at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// InsertMany works through its values in chunks of this many; a caller that
// hands it whole chunks gets the most sharing out of them. A tree's first
// chunk is counted in pieces, 2,048 values and then as many as counted
// before: each new page of a chunk's scratch costs a fault, and where a few
// values come again and again, the table of known nodes counts them all
// once it has met them, so the scratch for a whole chunk is never needed.
inline constexpr std::size_t kChunk = 32768;
inline constexpr std::size_t kFirstPiece = 2048;

// Where the tree has writers of its parts, they count this many chunks a
// round (count/writers.h): each round ends in a wait for the slowest, and
// over a larger one the writers' shares even out.
inline constexpr std::size_t kRoundChunks = 8;

// A chunk whose values lie within this many of each other is counted
// through a direct table (count/range_counts.h).
inline constexpr std::uint32_t kRangeSpan = std::uint32_t{1} << 16;

// A part of the input read on threads may come tallied as well, each of
// its distinct values once with its occurrences, while it has at most this
// many of them (read/part_tally.h, count/tallied_part.h).
inline constexpr std::size_t kTallyMost = std::size_t{1} << 13;
