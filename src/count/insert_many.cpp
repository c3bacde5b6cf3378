// Counting a batch of values at once, with the result of counting them one
// by one with Insert: the same tree, the same counts, the same order of
// allocation, the same first failure.
//
// A chunk of values over a small range whose nodes are all known is counted
// through a direct table at once (CountByRange). Any other chunk is counted
// in steps:
//  1. CountKnown: a value whose node the table of known nodes holds is
//     counted there at once, without a walk; the others are gathered.
//  2. NumberUnknown: those are sorted and made distinct.
//  3. DescendGroup: the distinct unknown values walk down the tree
//     together; each finds its node, or the empty link where its node would
//     go.
//  4. PlanNew: the new values' places among each other are worked out
//     (PlanNewNodes), so that making them needs no walk either.
//  5. CountUnknown: in input order, each unknown value is counted in its
//     node, and each new value gets its node, hung where step 4 said,
//     exactly when Insert would have made it.
//
// Nodes never move and a link only ever goes from null to a node, so what
// steps 3 and 4 find in the tree as it stood before the chunk stays true
// while step 5 adds to it.
//
// Known and unknown values are different nodes, so counting the known ones
// first changes no count's course. Only a failure could tell: a count that
// is full stops step 1 there, and step 5 does not go past it; a node that
// cannot be had in step 5 takes back the known values counted after it.
// Either way exactly the values before the first failure are counted.
#include <cstddef>
#include <cstdint>

#include "count/insert_many.h"

#include "count/descend.h"
#include "count/group_descent.h"
#include "count/known_nodes.h"
#include "count/plan_new_nodes.h"
#include "count/range_counts.h"
#include "count/sort_by_value.h"

namespace {

constexpr std::size_t kChunk = kInsertManyChunk;

// How far ahead of its use a value's slot in the table, and then its node,
// are asked for.
constexpr std::size_t kSlotAhead = 64;
constexpr std::size_t kNodeAhead = 32;

// Scratch for one chunk, in static storage: the program is single-threaded
// and its stack may be small. Only what a chunk uses becomes resident.
struct Scratch {
    // By position in the chunk, from the first unknown value on:
    TREE* known[kChunk];          // the node the table knew, or null
    std::uint32_t which[kChunk];  // when null: its distinct value
    // The positions of the unknown values, in input order.
    std::uint32_t unknown_at[kChunk];
    // The unknown values with their positions, sorted, and room to sort.
    std::uint64_t keys[kChunk];
    std::uint64_t spare[kChunk];
    // By distinct unknown value, in ascending order:
    std::int32_t value[kChunk];
    std::uint32_t first[kChunk];      // the position where it first occurs
    TREE* node[kChunk];               // its node; null until it is made
    Place place[kChunk];              // the link of its node, or the empty one
    std::uint32_t new_index[kChunk];  // among the new values
    // By new value, in ascending order:
    std::uint32_t distinct_of[kChunk];
    TREE** empty[kChunk];
    std::uint32_t arrival[kChunk];
    NewNodeSpot spot[kChunk];
};
Scratch scratch;

struct KnownPass {
    std::size_t limit;    // of the first known value whose count is full;
                          // the chunk's length when none is
    std::size_t unknown;  // unknown values gathered, before limit
    std::uint64_t visits;
};

// Asks for the slot of the value a few places ahead, and for the node of
// one a little nearer, whose slot has arrived by then. Always inlined: GCC
// takes a function that only prefetches for one without effects, and drops
// the calls. In a large tree only a node that is the value's own is asked
// for (another value's node is a miss of its own, for nothing); in a small
// one every node is near at hand and the check would only cost time.
template <bool kLargeTree>
[[gnu::always_inline]] inline void AskAhead(const KnownNodes& known, const std::int32_t* x,
                                            std::size_t i, std::size_t m) {
    if (i + kSlotAhead < m) __builtin_prefetch(&SlotOf(known, x[i + kSlotAhead]));
    if (i + kNodeAhead < m) {
        const KnownSlot& slot = SlotOf(known, x[i + kNodeAhead]);
        if constexpr (kLargeTree) {
            const TREE* const its = KnownNode(known, x[i + kNodeAhead]);
            __builtin_prefetch(its != nullptr ? static_cast<const void*>(its) : static_cast<const void*>(&slot));
        } else {
            __builtin_prefetch(slot.node);
        }
    }
}

// Past this many nodes the tree outgrows the nearest caches.
constexpr std::uint64_t kLargeTreeNodes = std::uint64_t{1} << 16;

// Step 1, for x[0..m).
template <bool kLargeTree>
KnownPass CountKnownIn(const KnownNodes& known, const std::int32_t* x, std::size_t m) {
    Scratch& s = scratch;
    KnownPass r{m, 0, 0};
    if (known.remembered == 0) {  // the table knows nothing: not even read
        for (std::size_t i = 0; i < m; ++i) {
            s.known[i] = nullptr;
            s.keys[i] = ValueAt(x[i], static_cast<std::uint32_t>(i));
            s.unknown_at[i] = static_cast<std::uint32_t>(i);
        }
        r.unknown = m;
        return r;
    }
    // Until the first unknown value there is nothing to note down.
    std::size_t i = 0;
    for (; i < m; ++i) {
        AskAhead<kLargeTree>(known, x, i, m);
        TREE* const node = KnownNode(known, x[i]);
        if (node == nullptr) break;
        if (node->kol == kMaxCount) {
            r.limit = i;
            return r;
        }
        ++node->kol;
        ++r.visits;
    }
    for (; i < m; ++i) {
        AskAhead<kLargeTree>(known, x, i, m);
        TREE* const node = KnownNode(known, x[i]);
        s.known[i] = node;
        if (node == nullptr) {
            s.unknown_at[r.unknown] = static_cast<std::uint32_t>(i);
            s.keys[r.unknown++] = ValueAt(x[i], static_cast<std::uint32_t>(i));
            continue;
        }
        if (node->kol == kMaxCount) {
            r.limit = i;
            break;
        }
        ++node->kol;
        ++r.visits;
    }
    return r;
}

KnownPass CountKnown(const KnownNodes& known, std::uint64_t nodes, const std::int32_t* x, std::size_t m) {
    return nodes > kLargeTreeNodes ? CountKnownIn<true>(known, x, m) : CountKnownIn<false>(known, x, m);
}

// Step 2: sorts the unknown values and numbers the distinct ones in
// ascending order; returns how many there are.
std::size_t NumberUnknown(std::size_t unknown) {
    Scratch& s = scratch;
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
    return distinct;
}

// Step 4, for the distinct unknown values whose search found no node; the
// others are remembered: a value met twice is likely to come again. Returns
// the number of new values.
std::size_t PlanNew(KnownNodes& known, std::size_t distinct, std::size_t unknown) {
    Scratch& s = scratch;
    std::size_t fresh = 0;
    for (std::size_t d = 0; d < distinct; ++d) {
        if (s.node[d] != nullptr) {
            RememberNode(known, s.value[d], s.node[d]);
        } else {
            s.new_index[d] = static_cast<std::uint32_t>(fresh);
            s.distinct_of[fresh] = static_cast<std::uint32_t>(d);
            s.empty[fresh] = s.place[d].link;
            ++fresh;
        }
    }
    if (fresh == 0) return 0;
    std::size_t t = 0;
    for (std::size_t u = 0; u < unknown; ++u) {
        const std::uint32_t i = s.unknown_at[u];
        const std::uint32_t d = s.which[i];
        if (s.node[d] == nullptr && s.first[d] == i) s.arrival[t++] = s.new_index[d];
    }
    PlanNewNodes(s.empty, s.arrival, fresh, s.spot);
    return fresh;
}

// Makes the node of new value d, whose first occurrence is x, and hangs it
// where PlanNew said; null when the heap has no node to give.
TREE* MakeNode(std::uint32_t d, std::int32_t x) {
    Scratch& s = scratch;
    TREE* const newel = NewNode(x);
    if (newel == nullptr) return nullptr;
    const NewNodeSpot spot = s.spot[s.new_index[d]];
    Place& p = s.place[d];
    if (spot.parent == kNoParent) {
        *p.link = newel;
    } else {
        const std::uint32_t up = s.distinct_of[spot.parent];
        TREE* const parent = s.node[up];
        if (spot.right) {
            parent->right = newel;
            p = RightOf(s.place[up], parent);
        } else {
            parent->left = newel;
            p = LeftOf(s.place[up], parent);
        }
    }
    s.node[d] = newel;
    return newel;
}

struct Stop {
    std::size_t at;
    Counted why;
};

// Takes back the known values of positions (failed, limit): counted too
// soon, before a value that could not be counted.
void TakeBackAfter(std::size_t failed, std::size_t limit) {
    for (std::size_t i = failed + 1; i < limit; ++i)
        if (TREE* const node = scratch.known[i]) --node->kol;
}

// Step 5, for the unknown values of x[0..limit); the new nodes are
// remembered when remember is not null.
Stop CountUnknown(KnownNodes* remember, const std::int32_t* x, std::size_t unknown, std::size_t limit) {
    Scratch& s = scratch;
    for (std::size_t u = 0; u < unknown; ++u) {
        // The node or link of the value 2 kNodeAhead places ahead is found
        // in scratch that no longer fits the nearest caches: asked for
        // first, so that the node or link can be asked for in its turn.
        if (u + 2 * kNodeAhead < unknown) {
            const std::uint32_t d = s.which[s.unknown_at[u + 2 * kNodeAhead]];
            __builtin_prefetch(&s.node[d]);
            __builtin_prefetch(&s.place[d]);
        }
        if (u + kNodeAhead < unknown) {
            const std::uint32_t d = s.which[s.unknown_at[u + kNodeAhead]];
            __builtin_prefetch(s.node[d] != nullptr ? static_cast<void*>(s.node[d])
                                                    : static_cast<void*>(s.place[d].link));
        }
        const std::uint32_t i = s.unknown_at[u];
        const std::uint32_t d = s.which[i];
        TREE* const node = s.node[d];
        if (node == nullptr) {  // the first of a new value
            TREE* const made = MakeNode(d, x[i]);
            if (made == nullptr) {
                TakeBackAfter(i, limit);
                return {i, Counted::no_memory};
            }
            if (remember != nullptr) RememberNode(*remember, x[i], made);
        } else if (node->kol == kMaxCount) {
            TakeBackAfter(i, limit);
            return {i, Counted::count_full};
        } else {
            ++node->kol;
        }
    }
    return {limit, Counted::yes};
}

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
        if (CountByRange(f.known, x, m)) {
            visits += m;  // one node a value, as through the table
            continue;
        }

        const KnownPass k = CountKnown(f.known, f.nodes, x, m);
        visits += k.visits;
        if (k.unknown != 0) {
            const std::size_t distinct = NumberUnknown(k.unknown);
            // From the finger when every value lies behind it, so that a
            // sorted run does not cross the tree again for each chunk; from
            // the root otherwise, so that no node is visited twice.
            const bool behind = f.last.link != nullptr && f.last.lo < s.value[0] && s.value[distinct - 1] < f.last.hi;
            const Place from = behind ? f.last : Place{root, kBelow, kAbove};
            visits += DescendGroup(from, s.value, distinct, s.node, s.place);
            const std::size_t fresh = PlanNew(f.known, distinct, k.unknown);
            // Where most values repeat, new ones are likely to come again
            // as well; where few do, remembering them would only fill the
            // table.
            const bool repeats = 2 * k.visits >= m;
            const Stop stop = CountUnknown(repeats ? &f.known : nullptr, x, k.unknown, k.limit);
            if (stop.why != Counted::yes) return {start + stop.at, stop.why, visits};
            f.nodes += fresh;
            // The last unknown value becomes the finger.
            f.last = s.place[s.which[s.unknown_at[k.unknown - 1]]];
        }
        if (k.limit < m) return {start + k.limit, Counted::count_full, visits};
    }
    return {n, Counted::yes, visits};
}
