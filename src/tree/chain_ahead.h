// Looking ahead of the plain walks along a chain. A tree built from a
// sorted run with later values hung off it (evens ascending, then the odds
// at random) is a long chain whose nodes came from the heap one after
// another, each with a small subtree that came from anywhere. The plain
// walks reach those subtrees one at a time, each a miss that nothing could
// ask for sooner, since its address lies in a chain node only a step or two
// ahead. The chain itself is cheap to run along: its nodes lie in memory in
// the order the walk meets them. So a scout runs up to kChainAhead chain
// nodes ahead of the walk and prefetches the subtree of each; the walk then
// finds them at hand. The scout only reads links the walk has not yet
// reached (or, for the release, links it borrowed and has not yet come back
// through), and writes nothing in the tree, so the walks' results and
// orders are untouched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tree/tree.h"

namespace chain_ahead {

inline constexpr std::size_t kChainAhead = 32;
static_assert((kChainAhead & (kChainAhead - 1)) == 0, "the ring wraps by mask");

// Chain nodes the scout has gone by, in the order the walk will reach them.
struct Ring {
    TREE* node[kChainAhead]{};
    std::size_t head = 0;
    std::size_t size = 0;

    TREE* Front() const { return node[head]; }
    void Pop() {
        head = (head + 1) & (kChainAhead - 1);
        --size;
    }
    void Push(TREE* n) { node[(head + size++) & (kChainAhead - 1)] = n; }
};

// How far the scout goes on at each step of the walk: it gains on the walk
// until it is kChainAhead nodes ahead.
inline constexpr int kScoutSteps = 2;

// For the listing (in order): the chain is the right spine below a node
// the walk went right into; the walk reaches each of the spine's nodes by
// going right from the one before, once the left subtrees before it are
// listed. The scout holds the spine's nodes with left subtrees, whose left
// subtrees it has prefetched, and goes on from the node it last looked at.
struct RightSpine {
    Ring ring;
    TREE* at = nullptr;  // the spine's node furthest on that the scout looked at

    // The walk went right into y and goes down y's left subtree next: y is
    // the scout's next node, or lies inside the left subtree of one (which
    // the walk comes back to), or the scout holds none and starts at y.
    void Entered(TREE* y) {
        if (ring.size != 0) {
            if (ring.Front() != y) return;
            ring.Pop();
        } else {
            at = y;
        }
        for (int i = 0; i < kScoutSteps && at != nullptr && ring.size < kChainAhead; ++i) {
            at = at->right;
            if (at != nullptr && at->left != nullptr) {
                __builtin_prefetch(at->left);
                ring.Push(at);
            }
        }
    }
};

// For the release (right subtree, left subtree, node): the chain is the
// walk's ancestors, which it climbs back to through the links it borrowed
// on the way down, each pointing at the node's parent: the right link of a
// node the walk is right of, else the left one. The scout climbs ahead and
// holds the ancestors the walk will come back to from their right with a
// left subtree still to release, which it has prefetched.
struct Ancestors {
    Ring ring;
    TREE* at = nullptr;  // the ancestor furthest up that the scout looked at
    bool at_from_right = false;  // the walk is in at's right subtree

    // The walk came back to up from its right and goes down up's left
    // subtree next; parent is up's parent, null at the root.
    void Climbed(const TREE* up, TREE* parent) {
        if (ring.size != 0) {
            if (ring.Front() != up) return;  // below the scout's nodes: it comes back to them
            ring.Pop();
        } else {
            at = nullptr;
            if (parent != nullptr) Look(parent, up->zn > parent->zn);
        }
        for (int i = 0; i < kScoutSteps && at != nullptr && ring.size < kChainAhead; ++i) {
            TREE* const next = at_from_right ? at->right : at->left;
            if (next == nullptr) {
                at = nullptr;
                return;
            }
            Look(next, at->zn > next->zn);
        }
    }

    void Look(TREE* n, bool from_right) {
        at = n;
        at_from_right = from_right;
        if (from_right && n->left != nullptr) {
            // Its node is released soon after it is reached, and free reads
            // the heap's word before the node, which may lie in the line
            // before (count/node_lines.h): without it, half the subtrees hung
            // off a chain cost a miss in free, one after another.
            __builtin_prefetch(n->left);
            __builtin_prefetch(reinterpret_cast<const char*>(n->left) - 8);
            ring.Push(n);
        }
    }
};

}  // namespace chain_ahead
