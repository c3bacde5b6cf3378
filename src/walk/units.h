// The listing and the release of a planned tree (walk/plan.h), many units
// walked side by side: each step of a walk looks at one node, and asks for
// the next node that walk will look at, so that the misses of many walks
// overlap where one walk has one at a time. Each walk borrows the links of
// its own subtree as its stack, as the plain walks do, and holds what it
// finds in a bounded buffer until the units before it are done: the lines
// come out, and the nodes are released, in exactly the order of the plain
// walks.
#pragma once

#include <cstddef>

#include "walk/plan.h"

struct Writer;

// Writes the listing of the units, planned in WalkOrder::listing; false,
// having written nothing, when the memory of its window cannot be had.
// With releases, each whole unit's nodes are released once it is listed,
// right subtree before left subtree before the node, as ReleaseUnits
// releases them, the units in the order their walks end; the nodes alone
// are left.
bool ListUnits(const WalkUnit* units, std::size_t n, Writer& out, bool releases = false);

// Releases the units, planned in WalkOrder::release: every node once, right
// subtree before left subtree before the node, each link set to null before
// the node that holds it is released; false, having released nothing, when
// the memory of its window cannot be had.
bool ReleaseUnits(const WalkUnit* units, std::size_t n);

// Releases the nodes alone of units planned in WalkOrder::release, in the
// plan's order, once every whole unit is released: each comes after the
// units and the nodes alone of its subtrees.
void ReleaseNodesAlone(const WalkUnit* units, std::size_t n);
