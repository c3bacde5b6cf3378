// Where the nodes of a chunk's new values will hang, worked out before any
// of them is made.
#pragma once

#include <cstddef>
#include <cstdint>

#include "count/place.h"
#include "tree/chunk.h"

inline constexpr std::uint32_t kNoParent = 0xFFFFFFFFu;

struct NewNodeSpot {
    std::uint32_t parent;  // the new value whose node this one hangs from,
                           // or kNoParent: it fills its empty link itself
    bool right;            // hangs on the parent's right link
};

// The values value[0..k) are new to the tree, sorted and distinct; empty[i]
// is the empty link where value[i]'s search ends in the tree as it stands,
// and arrival[0..k) lists them (as indices) in the order they first occur.
// Inserting them one by one in that order, each hangs from an earlier one
// (its parent) or fills its empty link; spot[i] says which, without a walk.
//
// In a binary search tree built by insertion a value's parent is the nearer
// value on one side of it among those inserted before it: of its
// predecessor and its successor, the one inserted later. So all the values
// are put in a list in sorted order and taken out again latest first: when
// a value is taken out, its neighbours in the list are exactly its
// predecessor and successor among the values before it. A neighbour behind
// another empty link lies in another subtree and does not count; those of one
// empty link are next to each other in the list, since no value of the tree
// lies between them.
//
// k is at most kChunk; room holds the list, and when each value arrived.
struct SpotScratch {
    std::uint32_t before[kChunk];
    std::uint32_t after[kChunk];
    std::uint32_t arrived[kChunk];
};
void FindNewNodeSpots(TREE** const* empty, const std::uint32_t* arrival, std::size_t k, NewNodeSpot* spot,
                      SpotScratch& room);
