#include "tree.h"

#include <limits>
#include <new>

#include "writer.h"

namespace {

constexpr std::int32_t kMaxCount = std::numeric_limits<std::int32_t>::max();

// Bounds wider than any value, so that (kBelow, kAbove) holds them all.
constexpr std::int64_t kBelow = std::int64_t{std::numeric_limits<std::int32_t>::min()} - 1;
constexpr std::int64_t kAbove = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;

// Where one value's search stands: a link on its path and the open interval
// of values whose paths pass through that link.
struct Place {
    TREE** link;
    std::int64_t lo;
    std::int64_t hi;
};

// Finishes counting x from place, which lies on x's search path, and leaves
// place at the link that holds x's node.
Counted CountFrom(Place& place, std::int32_t x) {
    while (TREE* n = *place.link) {
        if (x < n->zn) {
            place.hi = n->zn;
            place.link = &n->left;
        } else if (x > n->zn) {
            place.lo = n->zn;
            place.link = &n->right;
        } else {
            if (n->kol == kMaxCount) return Counted::count_full;
            ++n->kol;
            return Counted::yes;
        }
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

// How many searches run side by side: enough to keep the core busy while
// some of them wait for memory, few enough to stay in registers and L1.
constexpr std::size_t kLanes = 16;

}  // namespace

Counted Insert(TREE** root, std::int32_t x) {
    Place place{root, kBelow, kAbove};
    return CountFrom(place, x);
}

// Each group of values is searched in two passes. The first walks every
// value's path down the tree as it stands, read-only and interleaved, so the
// cache misses of different values overlap; it stops at the value's node or
// at the empty link where its node would go. The second counts the values in
// input order from where the first pass left them. Nodes never move and a
// link only ever goes from null to a node, so a path found in the first pass
// is still the start of the value's path in the second; when an earlier
// value of the group has since filled the empty link, the search simply goes
// on from there. The tree, the counts and the order of allocation are those
// of calling Insert once per value.
InsertManyResult InsertMany(TREE** root, const std::int32_t* xs, std::size_t n,
                            Finger* finger) {
    Place place[kLanes];
    for (std::size_t start = 0; start < n; start += kLanes) {
        const std::size_t lanes = n - start < kLanes ? n - start : kLanes;
        const std::int32_t* x = xs + start;

        // A value inside the finger's interval has a path through the
        // finger's node, so its search may start there.
        for (std::size_t i = 0; i < lanes; ++i) {
            if (finger->link != nullptr && finger->lo < x[i] && x[i] < finger->hi)
                place[i] = Place{finger->link, finger->lo, finger->hi};
            else
                place[i] = Place{root, kBelow, kAbove};
        }

        bool moving = true;
        while (moving) {
            moving = false;
            for (std::size_t i = 0; i < lanes; ++i) {
                TREE* node = *place[i].link;
                if (node == nullptr || node->zn == x[i]) continue;
                moving = true;
                if (x[i] < node->zn) {
                    place[i].hi = node->zn;
                    place[i].link = &node->left;
                } else {
                    place[i].lo = node->zn;
                    place[i].link = &node->right;
                }
            }
        }

        for (std::size_t i = 0; i < lanes; ++i) {
            const Counted c = CountFrom(place[i], x[i]);
            if (c != Counted::yes) return {start + i, c};
            *finger = Finger{place[i].link, place[i].lo, place[i].hi};
        }
    }
    return {n, Counted::yes};
}

// In-order walk without recursion and without memory of its own: on the way
// down, the link just followed is turned to point back at the parent, and on
// the way up it is restored. A node's value tells which of its parent's links
// the walk came up through.
void Mas(TREE* root, Writer& out) {
    TREE* parent = nullptr;
    TREE* cur = root;
    for (;;) {
        while (cur->left != nullptr) {
            TREE* next = cur->left;
            cur->left = parent;
            parent = cur;
            cur = next;
        }
        for (;;) {
            PutLine(out, cur->zn, cur->kol);
            if (cur->right != nullptr) {
                TREE* next = cur->right;
                cur->right = parent;
                parent = cur;
                cur = next;
                break;
            }
            // cur's subtree is listed: climb to the first ancestor reached
            // from its left, which comes next.
            for (;;) {
                if (parent == nullptr) return;
                TREE* up = parent;
                if (cur->zn < up->zn) {
                    parent = up->left;
                    up->left = cur;
                    cur = up;
                    break;
                }
                parent = up->right;
                up->right = cur;
                cur = up;
            }
        }
    }
}

void Mas(TREE* root) { Mas(root, StandardOutput()); }

// Post-order walk, right subtree first, with the same borrowed links as Mas.
// A link that led to a released subtree is set to null before its node goes.
TREE* DestroyTreePlus(TREE* root) {
    if (root == nullptr) return nullptr;
    TREE* parent = nullptr;
    TREE* cur = root;
    for (;;) {
        for (;;) {
            TREE* next;
            if (cur->right != nullptr) {
                next = cur->right;
                cur->right = parent;
            } else if (cur->left != nullptr) {
                next = cur->left;
                cur->left = parent;
            } else {
                break;
            }
            parent = cur;
            cur = next;
        }
        // cur has no subtrees left: release it and climb until an ancestor
        // still has a left subtree to release.
        for (;;) {
            const std::int32_t gone = cur->zn;
            delete cur;
            if (parent == nullptr) return nullptr;
            TREE* up = parent;
            if (gone > up->zn) {
                parent = up->right;
                up->right = nullptr;
                if (up->left != nullptr) {
                    cur = up->left;
                    up->left = parent;
                    parent = up;
                    break;
                }
            } else {
                parent = up->left;
                up->left = nullptr;
            }
            cur = up;
        }
    }
}
