// Many searches down the counting tree at once, sharing what their paths
// share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "count/descend.h"
#include "count/lone_descent.h"
#include "tree/chunk.h"
#include "tree/tree.h"

struct SearchHelpers;

// A group waiting to go on down: the values v[begin..end), all of whose
// paths pass link.
struct Group {
    Place at;
    TREE* node;  // *at.link, read while the link's node was at hand
    std::uint32_t begin;
    std::uint32_t end;
};

// The groups waiting at any time hold disjoint, non-empty parts of the
// values, so there are never more of them than values.
inline constexpr std::size_t kGroupQueue = kChunk;
static_assert((kGroupQueue & (kGroupQueue - 1)) == 0, "the queue wraps by mask");

// The room of one descent: the caller's, as the stack may be small.
struct DescentScratch {
    Group queue[kGroupQueue];
    LoneSearch lone[kChunk];  // the groups of one value, whose searches finish apart
};

// Finds, for each of the sorted distinct values v[0..n), n at most
// kChunk, its node or the empty link where its node would go,
// starting from start, which must lie on every one of their paths: node[i]
// is v[i]'s node or null, place[i] the link that holds it or the empty one,
// with its interval. Read-only.
//
// The values walk down as groups: at each node the group splits into the
// values below it, the one equal to it and those above, so a part of the
// tree that many paths cross is walked once, not once a value. No node is
// visited twice, so the walk costs at most one visit a node of the tree,
// whatever the order of the values; and at most one a node of each path.
// Groups are taken breadth first, each group's node prefetched some groups
// before its turn, so that the misses of many groups overlap.
//
// The lone searches are shared with helpers' threads when helpers is not
// null and there are enough of them (count/search_helpers.h), handed out
// as they are found, while the groups go on down.
//
// Returns the number of nodes visited.
std::uint64_t DescendGroup(DescentScratch& room, Place start, const std::int32_t* v, std::size_t n, TREE** node,
                           Place* place, SearchHelpers* helpers = nullptr);

// The first i in [begin, end) with v[i] >= z, or end; v sorted. Searched from
// both ends at once, doubling the step, so that a split near either end,
// the common case on a long chain, costs a step or two.
std::size_t SplitPoint(const std::int32_t* v, std::size_t begin, std::size_t end, std::int32_t z);
