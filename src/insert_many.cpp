// Counting a batch of values at once, with the result of counting them one
// by one with Insert: the same tree, the same counts, the same order of
// allocation, the same first failure.
//
// A chunk of the batch is counted in passes:
//  1. A value whose node the table of known nodes holds is counted there at
//     once, without a walk, until the first value that the table does not
//     know. Most chunks of input with repeated values end here.
//  2. From that value on, the values the table knows are noted and the
//     others gathered, sorted and made distinct.
//  3. Those distinct values walk down the tree together (DescendGroup): each
//     finds its node, or the empty link where its node would go.
//  4. The new values' places among each other are worked out
//     (PlanNewNodes), so that making them needs no walk either.
//  5. From the first unknown value on, in input order, each value is
//     counted in its node, and each new value gets its node and hangs it
//     where step 4 said, exactly when Insert would have made it. A count that
//     is full or a node that cannot be had stops the chunk there, with
//     exactly the values before it counted.
//
// Nodes never move and a link only ever goes from null to a node, so what
// steps 3 and 4 find in the tree as it stood before the chunk stays true
// while step 5 adds to it.
#include <cstddef>
#include <cstdint>
#include <new>

#include "descend.h"
#include "group_descent.h"
#include "known_nodes.h"
#include "plan_new_nodes.h"
#include "sort_by_value.h"
#include "tree.h"

namespace {

constexpr std::size_t kChunk = kInsertManyChunk;

// How far ahead of its use a value's slot in the table is asked for.
constexpr std::size_t kLookAhead = 8;

// Scratch for one chunk, in static storage: the program is single-threaded
// and its stack may be small. Only what a chunk uses becomes resident.
struct Scratch {
    // By position in the chunk, from the first unknown value on:
    TREE* known[kChunk];          // the node the table knew, or null
    std::uint32_t which[kChunk];  // when null: its distinct value
    // The unknown values with their positions, sorted, and room to sort.
    std::uint64_t keys[kChunk];
    std::uint64_t spare[kChunk];
    // By distinct unknown value, in ascending order:
    std::int32_t value[kChunk];
    std::uint32_t first[kChunk];   // the position where it first occurs
    TREE* node[kChunk];            // its node; null until it is made
    Place place[kChunk];           // the link of its node, or the empty one
    std::uint32_t new_index[kChunk];  // among the new values
    // By new value, in ascending order:
    std::uint32_t distinct_of[kChunk];
    TREE** empty[kChunk];
    std::uint32_t arrival[kChunk];
    NewNodeSpot spot[kChunk];
};
Scratch scratch;

}  // namespace

InsertManyResult InsertMany(TREE** root, const std::int32_t* xs, std::size_t n,
                            Finger* finger) {
    Scratch& s = scratch;
    Finger& f = *finger;
    StartKnownNodes(f.known);
    std::uint64_t visits = 0;
    for (std::size_t start = 0; start < n; start += kChunk) {
        const std::size_t m = n - start < kChunk ? n - start : kChunk;
        const std::int32_t* x = xs + start;
        auto prefetch = [&](std::size_t i) {
            if (i + kLookAhead < m) PrefetchKnownNode(f.known, x[i + kLookAhead]);
        };
        // Until a value has been met twice the table knows nothing: then it
        // is not even read.
        const bool ask = f.known.remembered != 0;

        // Pass 1.
        std::size_t i = 0;
        for (; ask && i < m; ++i) {
            prefetch(i);
            TREE* const known = KnownNode(f.known, x[i]);
            if (known == nullptr) break;
            if (known->kol == kMaxCount) return {start + i, Counted::count_full, visits};
            ++known->kol;
            ++visits;
        }
        if (i == m) continue;

        // Pass 2.
        const std::size_t first_unknown = i;
        std::size_t unknown = 0;
        for (; i < m; ++i) {
            TREE* known = nullptr;
            if (ask) {
                prefetch(i);
                known = KnownNode(f.known, x[i]);
            }
            s.known[i] = known;
            if (known == nullptr) {
                s.keys[unknown++] = ValueAt(x[i], static_cast<std::uint32_t>(i));
            } else {
                ++visits;
            }
        }
        SortByValue(s.keys, s.spare, unknown);
        std::size_t distinct = 0;
        for (std::size_t k = 0; k < unknown; ++k) {
            const std::int32_t v = ValueOf(s.keys[k]);
            const std::uint32_t at = PositionOf(s.keys[k]);
            if (distinct == 0 || v != s.value[distinct - 1]) {
                s.value[distinct] = v;
                s.first[distinct] = at;  // the sort is stable
                ++distinct;
            }
            s.which[at] = static_cast<std::uint32_t>(distinct - 1);
        }

        // Pass 3: from the finger when every value lies behind it, so that
        // a sorted run does not cross the tree again for each chunk; from
        // the root otherwise, so that no node is visited twice.
        Place from{root, kBelow, kAbove};
        if (f.link != nullptr && f.lo < s.value[0] && s.value[distinct - 1] < f.hi)
            from = Place{f.link, f.lo, f.hi};
        visits += DescendGroup(from, s.value, distinct, s.node, s.place);

        // Pass 4.
        std::size_t fresh = 0;
        for (std::size_t d = 0; d < distinct; ++d) {
            if (s.node[d] != nullptr) {
                RememberNode(f.known, s.node[d]);  // met twice: likely again
            } else {
                s.new_index[d] = static_cast<std::uint32_t>(fresh);
                s.distinct_of[fresh] = static_cast<std::uint32_t>(d);
                s.empty[fresh] = s.place[d].link;
                ++fresh;
            }
        }
        if (fresh != 0) {
            std::size_t t = 0;
            for (std::size_t k = first_unknown; k < m; ++k) {
                if (s.known[k] != nullptr) continue;
                const std::uint32_t d = s.which[k];
                if (s.node[d] == nullptr && s.first[d] == k) s.arrival[t++] = s.new_index[d];
            }
            PlanNewNodes(s.empty, s.arrival, fresh, s.spot);
        }

        // Pass 5.
        for (i = first_unknown; i < m; ++i) {
            TREE* node = s.known[i];
            if (node == nullptr) {
                const std::uint32_t d = s.which[i];
                node = s.node[d];
                if (node == nullptr) {  // the first of a new value
                    TREE* const newel = new (std::nothrow) TREE;
                    if (newel == nullptr) return {start + i, Counted::no_memory, visits};
                    newel->zn = x[i];
                    newel->kol = 1;
                    newel->right = nullptr;
                    newel->left = nullptr;
                    const NewNodeSpot spot = s.spot[s.new_index[d]];
                    Place& p = s.place[d];
                    if (spot.parent == kNoParent) {
                        *p.link = newel;
                    } else {
                        const std::uint32_t up = s.distinct_of[spot.parent];
                        TREE* const parent = s.node[up];
                        if (spot.right) {
                            parent->right = newel;
                            p = Place{&parent->right, parent->zn, s.place[up].hi};
                        } else {
                            parent->left = newel;
                            p = Place{&parent->left, s.place[up].lo, parent->zn};
                        }
                    }
                    s.node[d] = newel;
                    continue;
                }
            }
            if (node->kol == kMaxCount) return {start + i, Counted::count_full, visits};
            ++node->kol;
        }

        // The chunk's last value becomes the finger when its place is known.
        if (s.known[m - 1] == nullptr) {
            const Place& p = s.place[s.which[m - 1]];
            f.link = p.link;
            f.lo = p.lo;
            f.hi = p.hi;
        }
    }
    return {n, Counted::yes, visits};
}
