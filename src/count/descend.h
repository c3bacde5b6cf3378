// The steps of a search down the counting tree, shared by the counting steps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "count/place.h"

// Moves place down while every value in [low, high] turns the same way:
// it stops at an empty link or at a node whose value lies in [low, high].
// For one value (low == high) that is its search; for several, the part of
// their searches that they share, a long chain crossed once for all of
// them. Passes at most `most` nodes; returns the number passed.
inline std::uint64_t WalkTogether(Place& place, std::int32_t low, std::int32_t high,
                                  std::uint64_t most = UINT64_MAX) {
    std::uint64_t passed = 0;
    while (passed < most) {
        TREE* const n = *place.link;
        if (n == nullptr) break;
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
