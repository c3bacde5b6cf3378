// The searches that no longer share their path with any other, many at
// once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "count/place.h"
#include "tree/tree.h"

// A search of one value, v[i], from at; node is *at.link, read while the
// node that holds the link was at hand.
struct LoneSearch {
    Place at;
    TREE* node;
    std::uint32_t i;
};

// Finishes the n searches of s: node[i] becomes v[i]'s node or null, place[i]
// the link that holds it or the empty one, with its interval. Read-only.
//
// Below the top of a large tree nearly every node is a miss, and one search
// has only one miss in flight at a time; so the searches take turns, a step
// each, and each step prefetches the node the search will look at on its next
// turn.
//
// Returns the number of nodes visited.
std::uint64_t DescendLone(const LoneSearch* s, std::size_t n, const std::int32_t* v, TREE** node,
                          Place* place);
