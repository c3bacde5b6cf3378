// Counting a chunk of values that span a small range and whose nodes the
// table of known nodes all holds: every value is tallied in a direct table
// first, a load and a store each, and each distinct value's node then gets
// its whole tally at once. That is what one Insert a value would give: no
// node is made, and the counts only add up. Where it would not be (a value
// without a known node, a count that would pass INT32_MAX), nothing is
// counted and the chunk is left to the steps that search the tree, which
// stop exactly where Insert would.
#pragma once

#include <cstddef>
#include <cstdint>

#include "count/known_nodes.h"
#include "tree/chunk.h"

// The caller's room for the tallies: the stack may be small. The widest
// range tallied directly (kRangeSpan, tree/chunk.h) takes two tables of
// 2^16 counters of 16 bits (256 KiB, of which a range of r values touches
// 4r bytes); a chunk holds at most kChunk < 2^16 values, so no counter
// overflows.
struct RangeScratch {
    // Two tables, the values at even positions tallied in one and those at
    // odd positions in the other: a value that comes back at once would
    // otherwise wait for its own count's store before it could add to it.
    // Every counter is zero before a call and back at zero after it.
    std::uint16_t tally[2][kRangeSpan];
    // The nodes of the chunk's distinct values, and their tallies.
    TREE* node_of[kChunk];
    std::uint16_t count_of[kChunk];
};

// Counts x[0..m), m <= kChunk, through known's nodes when the
// values lie within kRangeSpan of each other and all of them are known;
// returns false, having counted nothing, otherwise.
bool CountByRange(const KnownNodes& known, const std::int32_t* x, std::size_t m, RangeScratch& room);
