#include "tree.h"

#include <algorithm>
#include <cstddef>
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

// &node->left or &node->right, chosen by arithmetic: the compiler turns a
// plain ?: into a branch, and which way a search turns is a coin toss that
// the branch predictor loses half the time.
static_assert(offsetof(TREE, right) == offsetof(TREE, left) + sizeof(TREE*));
inline TREE** ChildLink(TREE* node, bool right) {
    char* const base = reinterpret_cast<char*>(node) + offsetof(TREE, left);
    return reinterpret_cast<TREE**>(base + sizeof(TREE*) * static_cast<std::size_t>(right));
}

// How many searches run side by side: enough to keep the core busy while
// some of them wait for memory, few enough to stay in registers and L1.
constexpr std::size_t kLanes = 32;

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
    TREE** link[kLanes];
    for (std::size_t start = 0; start < n; start += kLanes) {
        const std::size_t lanes = std::min(n - start, kLanes);
        const std::int32_t* x = xs + start;

        // A value inside the finger's interval has a path through the
        // finger's node, so its search may start there.
        const Finger f = *finger;
        auto start_of = [&](std::int32_t v) {
            return f.link != nullptr && f.lo < v && v < f.hi ? Place{f.link, f.lo, f.hi}
                                                            : Place{root, kBelow, kAbove};
        };
        for (std::size_t i = 0; i < lanes; ++i) link[i] = start_of(x[i]).link;

        // The lanes still searching are live[0..alive); one that reaches
        // its node or an empty link drops out, so the rounds go only as deep
        // as the deepest path. Holding each lane's node, not just its link,
        // lets the value and the child be loaded together.
        TREE* node[kLanes];
        std::uint8_t live[kLanes];
        std::size_t alive = 0;
        for (std::size_t i = 0; i < lanes; ++i) {
            node[i] = *link[i];
            if (node[i] != nullptr) live[alive++] = static_cast<std::uint8_t>(i);
        }
        while (alive != 0) {
            for (std::size_t k = 0; k < alive;) {
                const std::size_t i = live[k];
                const TREE* here = node[i];
                const std::int32_t z = here->zn;
                TREE** const next = ChildLink(node[i], x[i] > z);
                if (z == x[i]) {
                    live[k] = live[--alive];
                    continue;
                }
                link[i] = next;
                node[i] = *next;
                if (node[i] == nullptr) {
                    live[k] = live[--alive];
                    continue;
                }
                ++k;
            }
        }

        for (std::size_t i = 0; i + 1 < lanes; ++i) {
            Place at{link[i], kBelow, kAbove};  // the bounds are not needed here
            const Counted c = CountFrom(at, x[i]);
            if (c != Counted::yes) return {start + i, c};
        }
        // The group's last value becomes the finger, which needs the bounds
        // of its path: that one path is walked again from its start, now in
        // cache.
        Place last = start_of(x[lanes - 1]);
        const Counted c = CountFrom(last, x[lanes - 1]);
        if (c != Counted::yes) return {start + lanes - 1, c};
        *finger = Finger{last.link, last.lo, last.hi};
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
