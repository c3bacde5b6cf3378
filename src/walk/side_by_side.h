// The machinery of walks side by side (walk/units.h), shared by the walks
// on one thread and on several: a window of slots, each walking one unit a
// node a step and holding what it found until its unit's turn.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "tree/tree.h"
#include "walk/plan.h"

namespace side_by_side {

// Units walked side by side, and what each may hold before its turn comes.
// Units differ in size, and a walk that is done waits for the head of the
// window, whose items must go first: a wide window keeps enough walks
// going while some wait (doc/performance.md). A unit of twice the planned
// size is walked to its end without waiting: 2 MiB of buffers.
inline constexpr std::size_t kWindow = 64;
inline constexpr std::size_t kHeld = 4096;

enum Mode : unsigned char { kDown, kVisit, kUp, kRelease, kReversed };

struct Line {
    std::int32_t zn;
    std::int32_t kol;
};

// The nodes a walk keeps to come back to: deep enough for a random unit's
// paths many times over; past it, links are borrowed.
inline constexpr std::size_t kStack = 64;

// What the release keeps on its stack: a node, and its left subtree still
// to go down once the right one is released.
struct Pending {
    TREE* node;
    TREE* left;
};

// A walk that holds Items and keeps Backs on its stack; a listing that
// releases its unit keeps up to kNodes of the unit's nodes as well.
template <class Item, class Back, std::size_t kNodes = 0>
struct Slot {
    static constexpr std::size_t kNodesKept = kNodes;
    TREE* parent;  // the borrowed link's target: where the walk climbs to
    TREE* cur;
    Mode mode;
    bool done;
    std::size_t held;
    std::size_t depth;
    std::size_t met;  // nodes met by the release's reading walk, or by a listing that releases
    Back stack[kStack];
    Item items[kHeld];
    bool spilled;  // its unit has more nodes than nodes holds
    TREE* nodes[kNodes == 0 ? 1 : kNodes];
};

using ListSlot = Slot<Line, TREE*>;
using ListReleaseSlot = Slot<Line, TREE*, kHeld>;
using ReleaseSlot = Slot<TREE*, Pending>;

// Releases a node: one planned alone, whose subtrees are units before it,
// released already, or one of a whole unit, released after its subtrees.
// Its links go first.
inline void ReleaseAlone(TREE* node) {
    node->left = nullptr;
    node->right = nullptr;
    delete node;
}

// Releases held nodes in the order they were held: a whole unit's, or
// nodes alone, whose subtrees are released by their turn. The walk looked
// at them a while ago; free writes to each and reads the heap's word before
// it, which may lie in the line before (count/node_lines.h), so both are
// fetched ahead, as the walk fetched them.
inline void ReleaseHeld(TREE* const* nodes, std::size_t k) {
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < k; ++i) {
        if (i + kAhead < k) {
            const auto* const ahead = reinterpret_cast<const char*>(nodes[i + kAhead]);
            __builtin_prefetch(ahead - 8, 1);
            __builtin_prefetch(ahead, 1);
        }
        ReleaseAlone(nodes[i]);
    }
}

// The listing's walk meets each node once, on its way down, in the order
// node, left subtree, right subtree: the release's order turned round.
inline void MeetNode(ListReleaseSlot& s, TREE* c) {
    if (s.met < kHeld) {
        s.nodes[s.met++] = c;
    } else {
        s.spilled = true;
    }
}

// Releases a unit once it is listed and its links are all back: its nodes
// as met, turned round, while the walk has left them at hand; a unit with
// more nodes than the slot holds goes the plain way, from its root, met
// first.
inline void ReleaseListed(ListReleaseSlot& s) {
    if (s.spilled) {
        (void)DestroyTreePlus(s.nodes[0]);
        return;
    }
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = s.met; i-- > 0;) {
        if (i >= kAhead) {
            const auto* const ahead = reinterpret_cast<const char*>(s.nodes[i - kAhead]);
            __builtin_prefetch(ahead - 8, 1);
            __builtin_prefetch(ahead, 1);
        }
        ReleaseAlone(s.nodes[i]);
    }
}

// In order; one node fetched a step, and lines held as room allows. The nodes
// whose left subtrees are being listed are kept on the slot's stack, so
// that the walk reaches each node once and writes to none; when the stack
// is full, the walk borrows links below there as the plain walk does
// (going right as well as left, so that the climb comes back), and the
// stack is taken up again once it has climbed out.
//
// A listing that releases (kNodes, ListReleaseSlot) keeps the nodes as it
// meets them and releases its unit once it is listed.
template <std::size_t kNodes>
void ListStep(Slot<Line, TREE*, kNodes>& s) {
    for (;;) {
        TREE* const c = s.cur;
        switch (s.mode) {
            case kDown:
                if constexpr (kNodes != 0) MeetNode(s, c);
                if (c->left != nullptr) {
                    TREE* const next = c->left;
                    if (s.parent == nullptr && s.depth < kStack) {
                        s.stack[s.depth++] = c;
                    } else {
                        c->left = s.parent;
                        s.parent = c;
                    }
                    s.cur = next;
                    __builtin_prefetch(next);
                    return;
                }
                s.mode = kVisit;
                continue;
            case kVisit:
                s.items[s.held++] = Line{c->zn, c->kol};
                if (c->right != nullptr) {
                    TREE* const next = c->right;
                    if (s.parent != nullptr) {
                        c->right = s.parent;
                        s.parent = c;
                    }
                    s.cur = next;
                    s.mode = kDown;
                    __builtin_prefetch(next);
                    return;
                }
                s.mode = kUp;
                [[fallthrough]];
            case kUp: {
                // c's subtree is listed: climb, putting the link back, or
                // take the next node from the stack.
                TREE* const up = s.parent;
                if (up == nullptr) {
                    if (s.depth == 0) {
                        s.done = true;
                        if constexpr (kNodes != 0) ReleaseListed(s);
                        return;
                    }
                    // Looked at on the way down, and mostly still at
                    // hand: listed at once, as room allows.
                    s.cur = s.stack[--s.depth];
                    s.mode = kVisit;
                    if (s.held == kHeld) return;
                    continue;
                }
                if (c->zn < up->zn) {
                    s.parent = up->left;
                    up->left = c;
                    s.mode = kVisit;
                } else {
                    s.parent = up->right;
                    up->right = c;
                }
                s.cur = up;
                __builtin_prefetch(s.parent);
                return;
            }
            case kRelease:
            case kReversed:
                return;
        }
    }
}

// The release's next move once its borrowed links are all back: down the
// left subtree still to go of the node on top of the stack or, where none
// is, the nodes to hold one after another, as far as there is room.
inline void ReleaseFromStack(ReleaseSlot& s) {
    for (;;) {
        if (s.depth == 0) {
            s.done = true;
            return;
        }
        Pending& top = s.stack[s.depth - 1];
        if (top.left != nullptr) {
            s.cur = top.left;
            top.left = nullptr;
            s.mode = kDown;
            __builtin_prefetch(s.cur);
            return;
        }
        TREE* const c = top.node;
        --s.depth;
        if (s.held == kHeld) {
            s.cur = c;  // held at the next step, once there is room
            return;
        }
        s.items[s.held++] = c;
    }
}

// The release's order, right subtree, left subtree, node, is the reverse of
// node, left subtree, right subtree; and that order takes one step a node,
// with a stack of the subtrees still to go and no branch on the tree's shape
// but where the unit ends, where the release's own order takes two steps a
// node and a branch at each on which way it goes (random in a random tree,
// and in a window of walks side by side no predictor learns them). So a unit
// is walked that way first, reading only, its nodes held as met and turned
// round once it is done. One that needs a deeper stack or more room than a
// slot has is walked again the plain way, from its root, which the reading
// walk left as it found it.
inline void ReversedStep(ReleaseSlot& s) {
    TREE* const c = s.cur;
    s.items[s.met++] = c;
    TREE* const left = c->left;
    TREE* const right = c->right;
    std::size_t top = s.depth;
    s.stack[top].node = right;
    top += right != nullptr;
    s.stack[top].node = left;
    top += left != nullptr;
    if (top == 0) {
        std::reverse(s.items, s.items + s.met);
        s.held = s.met;
        s.done = true;
        return;
    }
    if (top > kStack - 2 || s.met == kHeld) {
        s.cur = s.items[0];  // the unit's root, met first
        s.mode = kDown;
        s.depth = 0;
        s.met = 0;
        __builtin_prefetch(s.cur);
        return;
    }
    TREE* const next = s.stack[--top].node;
    s.depth = top;
    s.cur = next;
    __builtin_prefetch(next);
}

// Right subtree, left subtree, node; one node fetched a step, and finished
// nodes held for release as room allows. As the listing does, the walk
// keeps the nodes it comes back to on its stack, each with the left subtree
// still to go down, and borrows links below the stack's depth.
inline void ReleaseStep(ReleaseSlot& s) {
    if (s.mode == kReversed) {
        ReversedStep(s);
        return;
    }
    if (s.mode == kDown) {
        TREE* const c = s.cur;
        TREE* next = nullptr;
        TREE* after = nullptr;  // to go down once next's subtree is released
        if (c->right != nullptr) {
            __builtin_prefetch(c->left);  // next after the right subtree
            next = c->right;
            after = c->left;
        } else {
            next = c->left;
        }
        if (next != nullptr) {
            if (s.parent == nullptr && s.depth < kStack) {
                s.stack[s.depth++] = Pending{c, after};
            } else if (next == c->right) {
                c->right = s.parent;
                s.parent = c;
            } else {
                c->left = s.parent;
                s.parent = c;
            }
            s.cur = next;
            __builtin_prefetch(next);
            return;
        }
        s.mode = kRelease;
    }
    // s.cur has no subtrees left: hold it for release, then find the next
    // node to release or go down from.
    TREE* const c = s.cur;
    s.items[s.held++] = c;
    TREE* const up = s.parent;
    if (up == nullptr) {
        ReleaseFromStack(s);
        return;
    }
    if (c->zn > up->zn) {
        s.parent = up->right;
        up->right = nullptr;
        if (up->left != nullptr) {
            s.cur = up->left;
            up->left = s.parent;
            s.parent = up;
            s.mode = kDown;
            __builtin_prefetch(s.cur);
            return;
        }
    } else {
        s.parent = up->left;
        up->left = nullptr;
    }
    s.cur = up;
    __builtin_prefetch(s.parent);
}

// Sets slot s to walk from node, in mode, holding nothing yet; the node is
// asked for at once.
template <class Item, class Back, std::size_t kNodes>
void StartWalk(Slot<Item, Back, kNodes>& s, TREE* node, Mode mode) {
    s.parent = nullptr;
    s.cur = node;
    s.mode = mode;
    s.done = false;
    s.held = 0;
    s.depth = 0;
    s.met = 0;
    s.spilled = false;
    __builtin_prefetch(node);
}

// Runs the units through the window in order, a whole unit's walk starting
// in mode whole; drain(items, k) takes the head unit's items as they come.
template <class Item, class Back, std::size_t kNodes, class Step, class Drain>
void Run(Slot<Item, Back, kNodes>* slots, const WalkUnit* units, std::size_t n, Mode whole, Step step, Drain drain) {
    std::size_t head = 0;
    std::size_t next = 0;
    while (head < n) {
        for (; next < n && next < head + kWindow; ++next)
            StartWalk(slots[next % kWindow], units[next].node, units[next].whole ? whole : kVisit);
        for (std::size_t u = head; u < next; ++u) {
            Slot<Item, Back, kNodes>& s = slots[u % kWindow];
            if (s.done || s.held == kHeld) continue;
            if (units[u].whole) {
                step(s);
            } else {
                s.items[s.held++] = Item{};  // filled by drain, which knows the node
                s.done = true;
            }
        }
        // The head goes out as far as it has come; then the next.
        for (;;) {
            Slot<Item, Back, kNodes>& s = slots[head % kWindow];
            drain(units[head], s.items, s.held);
            s.held = 0;
            if (!s.done) break;
            if (++head == next) break;
        }
    }
}

// Runs whole units through the first window slots (at most kWindow) as
// next hands them over (a pointer to the next unit, null when none is
// left), each walk starting in mode whole, and a finished walk's slot taken
// at once by the next unit; drain takes each walk's items as they come.
// For walks of disjoint subtrees whose order among themselves does not
// matter: no walk waits for another, so the window stays full, and a
// unit's nodes are drained soon after its walk read them.
template <class Item, class Back, std::size_t kNodes, class Step, class Next, class Drain>
void RunUnordered(Slot<Item, Back, kNodes>* slots, std::size_t window, Mode whole, Step step, Next next, Drain drain) {
    static_assert(kWindow <= 256, "slots are numbered in bytes");
    unsigned char live[kWindow];
    window = std::min(window, kWindow);
    std::size_t count = 0;
    auto start = [&](Slot<Item, Back, kNodes>& s) {
        const WalkUnit* const unit = next();
        if (unit == nullptr) return false;
        StartWalk(s, unit->node, whole);
        return true;
    };
    for (; count < window && start(slots[count]); ++count) live[count] = static_cast<unsigned char>(count);
    while (count > 0) {
        for (std::size_t i = 0; i < count;) {
            Slot<Item, Back, kNodes>& s = slots[live[i]];
            step(s);
            if (s.held == kHeld || (s.done && s.held != 0)) {
                drain(s.items, s.held);
                s.held = 0;
            }
            if (s.done && !start(s)) {
                live[i] = live[--count];
                continue;
            }
            ++i;
        }
    }
}

}  // namespace side_by_side
