// Where a search down the counting tree stands, shared by every counting step.
#pragma once

#include <cstdint>

#include "tree/tree.h"

// Where a search stands: a link on its path and the open interval of
// values whose paths pass through that link. Links never move and never
// empty again, so a place stays valid for the life of the tree.
struct Place {
    TREE** link;
    std::int64_t lo;
    std::int64_t hi;
};

// The places of the links below n, the node that place's link holds, whose
// value is zn: given where the caller has it at hand, so that no load waits
// on n's line.
inline Place LeftOf(const Place& place, TREE* n, std::int32_t zn) { return Place{&n->left, place.lo, zn}; }
inline Place RightOf(const Place& place, TREE* n, std::int32_t zn) { return Place{&n->right, zn, place.hi}; }
inline Place LeftOf(const Place& place, TREE* n) { return LeftOf(place, n, n->zn); }
inline Place RightOf(const Place& place, TREE* n) { return RightOf(place, n, n->zn); }
