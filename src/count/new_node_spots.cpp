/*
 * Builds a doubly linked list of indices in value order, then unlinks them latest first, reading
 * each parent off the neighbours left, in time linear in k.
 */
#include "count/new_node_spots.h"

void FindNewNodeSpots(TREE** const* empty, const std::uint32_t* arrival, std::size_t k, NewNodeSpot* spot,
                      SpotScratch& room) {
    std::uint32_t* const before = room.before;
    std::uint32_t* const after = room.after;
    std::uint32_t* const arrived = room.arrived;
    for (std::size_t i = 0; i < k; ++i) {
        before[i] = static_cast<std::uint32_t>(i) - 1;  // kNoParent for the first
        after[i] = i + 1 < k ? static_cast<std::uint32_t>(i + 1) : kNoParent;
        arrived[arrival[i]] = static_cast<std::uint32_t>(i);
    }
    for (std::size_t t = k; t-- > 0;) {
        const std::uint32_t i = arrival[t];
        const std::uint32_t p = before[i];
        const std::uint32_t s = after[i];
        const bool by_p = p != kNoParent && empty[p] == empty[i];
        const bool by_s = s != kNoParent && empty[s] == empty[i];
        // With one shared empty link and arrival {1, 2, 0}, 0 hangs left of 1, 2 hangs right of 1,
        // and 1 fills the link.
        if (by_p && (!by_s || arrived[p] > arrived[s])) {
            spot[i] = NewNodeSpot{p, true};
        } else if (by_s) {
            spot[i] = NewNodeSpot{s, false};
        } else {
            spot[i] = NewNodeSpot{kNoParent, false};
        }
        // The entries of i itself go stale, harmlessly: arrival names each index once.
        if (p != kNoParent) after[p] = s;
        if (s != kNoParent) before[s] = p;
    }
}
