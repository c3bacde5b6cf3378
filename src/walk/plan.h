// The tree split into units for walks that run side by side: whole
// subtrees of about equal size, and the nodes above them one by one, in the
// order a walk of the whole tree meets them. Walks of different whole
// units touch disjoint nodes, so each may borrow its own subtree's links.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tree/tree.h"

struct ValueSample;

struct WalkUnit {
    TREE* node;
    bool whole;  // the subtree below node; otherwise node alone
};

enum class WalkOrder : unsigned char {
    listing,  // in order: left subtree, node, right subtree
    release,  // right subtree, left subtree, node
};

// The most units a plan holds, and the deepest the nodes above the whole
// units may lie: a tree that needs more (a long chain at its top, or far
// more nodes than a computer's memory holds today) is walked the plain way.
// A random tree of 32 M nodes in units of 2,048 takes about 62,000 units,
// as many nodes alone as whole units of 1,000 nodes on average; the limit
// leaves room for four times that. Only the units planned are touched.
inline constexpr std::size_t kMaxWalkUnits = 262144;
inline constexpr std::size_t kMaxPlanDepth = 256;

// Splits the tree below root (not null) into units of about unit_nodes
// nodes each, the sizes estimated from sample: a subtree whose values lie
// in (lo, hi) holds about as many nodes as the sample holds values in
// (lo, hi), times its spacing. Fills units[0..*n) in the order of the walk;
// returns false, with nothing to go by, when the plan would need more than
// kMaxWalkUnits units or reach deeper than kMaxPlanDepth. Reads the tree
// only. Sorts the sample's values in place: once counting is done, their
// order of arrival serves nothing. (A sorted copy in a table of its own
// would be made resident, with the statics in huge pages, a whole 2 MiB
// page at a time, at the listing's peak of memory.)
bool PlanWalk(TREE* root, ValueSample& sample, std::uint64_t unit_nodes, WalkOrder order, WalkUnit* units,
              std::size_t* n);
