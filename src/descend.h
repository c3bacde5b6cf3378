// One search down the counting tree, and the place where a search stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "tree.h"

// Bounds wider than any value, so that (kBelow, kAbove) holds them all.
inline constexpr std::int64_t kBelow = std::int64_t{std::numeric_limits<std::int32_t>::min()} - 1;
inline constexpr std::int64_t kAbove = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;

// Where one value's search stands: a link on its path and the open interval
// of values whose paths pass through that link.
struct Place {
    TREE** link;
    std::int64_t lo;
    std::int64_t hi;
};

inline constexpr std::int32_t kMaxCount = std::numeric_limits<std::int32_t>::max();

// Moves place down while every value in [low, high] turns the same way:
// it stops at an empty link or at a node whose value lies in [low, high].
// For one value (low == high) that is its search; for several, the part of
// their searches that they share.
inline void WalkTogether(Place& place, std::int32_t low, std::int32_t high) {
    while (TREE* n = *place.link) {
        if (high < n->zn) {
            place.hi = n->zn;
            place.link = &n->left;
        } else if (low > n->zn) {
            place.lo = n->zn;
            place.link = &n->right;
        } else {
            return;
        }
    }
}

// Finishes counting x from place, which lies on x's search path, and leaves
// place at the link that holds x's node.
inline Counted CountFrom(Place& place, std::int32_t x) {
    WalkTogether(place, x, x);
    if (TREE* n = *place.link) {  // x's node
        if (n->kol == kMaxCount) return Counted::count_full;
        ++n->kol;
        return Counted::yes;
    }
    TREE* newel = new (std::nothrow) TREE;
    if (newel == nullptr) return Counted::no_memory;
    newel->zn = x;
    newel->kol = 1;
    newel->right = nullptr;
    newel->left = nullptr;
    *place.link = newel;
    return Counted::yes;
}
