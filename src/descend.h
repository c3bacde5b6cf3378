// One search down the counting tree, shared by Insert and InsertMany.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "tree.h"

// Bounds wider than any value, so that (kBelow, kAbove) holds them all.
inline constexpr std::int64_t kBelow = std::int64_t{std::numeric_limits<std::int32_t>::min()} - 1;
inline constexpr std::int64_t kAbove = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;

inline constexpr std::int32_t kMaxCount = std::numeric_limits<std::int32_t>::max();

// The places of the links below n, the node that place's link holds.
inline Place LeftOf(const Place& place, TREE* n) { return Place{&n->left, place.lo, n->zn}; }
inline Place RightOf(const Place& place, TREE* n) { return Place{&n->right, n->zn, place.hi}; }

// Moves place down while every value in [low, high] turns the same way:
// it stops at an empty link or at a node whose value lies in [low, high].
// For one value (low == high) that is its search; for several, the part of
// their searches that they share, a long chain crossed once for all of
// them. Returns the number of nodes passed.
inline std::uint64_t WalkTogether(Place& place, std::int32_t low, std::int32_t high) {
    std::uint64_t passed = 0;
    while (TREE* n = *place.link) {
        if (high < n->zn) {
            place = LeftOf(place, n);
        } else if (low > n->zn) {
            place = RightOf(place, n);
        } else {
            break;
        }
        ++passed;
    }
    return passed;
}

// A new node for x, counted once and with no subtrees; null when the heap
// has none to give.
inline TREE* NewNode(std::int32_t x) {
    TREE* const newel = new (std::nothrow) TREE;
    if (newel == nullptr) return nullptr;
    newel->zn = x;
    newel->kol = 1;
    newel->right = nullptr;
    newel->left = nullptr;
    return newel;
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
    TREE* const newel = NewNode(x);
    if (newel == nullptr) return Counted::no_memory;
    *place.link = newel;
    return Counted::yes;
}
