#include "count/tallied_part.h"

#include <algorithm>
#include <iterator>

#include "count/descend.h"
#include "count/group_descent.h"
#include "count/known_nodes.h"
#include "count/sort_by_value.h"
#include "tree/chunk.h"

namespace {

// Slots asked for this many distinct values ahead of their lookup.
constexpr std::size_t kTallySlotAhead = 64;

struct TallyScratch {
    TREE* node_of[kTallyMost];  // each distinct value's node; null: none yet
    // The values the table missed: sorted with their distinct index, and
    // searched for in the tree.
    std::uint64_t keys[kTallyMost];
    std::uint64_t spare[kTallyMost];
    std::int32_t sorted[kTallyMost];
    TREE* found[kTallyMost];
    Place place[kTallyMost];
    Place place_of[kTallyMost];  // by distinct index: where its search ended
    DescentScratch descent;
    // The values new to the tree, by first occurrence.
    std::uint64_t fresh[kTallyMost];  // first occurrence and distinct index
    std::int32_t fresh_value[kTallyMost];
};

// Static: the stack may be small, and only the counting thread counts tallies.
TallyScratch scratch;

// The nodes that the table of known nodes misses, found in the tree, kept
// for the next parts beside it: 2^16 slots (1 MiB) under a hash of their
// own, so that a value that loses its slot in the table to another does not
// cost a search of the tree in every part. Slots carry the tree's
// generation, as the table's do: a released tree's nodes are never found.
constexpr unsigned kBesideBits = 16;
KnownSlot beside[std::size_t{1} << kBesideBits];
std::uint32_t beside_generation = 0;  // the latest tree's

KnownSlot& BesideSlot(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    const std::uint32_t block = ((u >> 6) * 0x9E3779B1u) >> (32 - kBesideBits + 6);
    return beside[block << 6 | (u & 63)];
}

TREE* BesideNode(const KnownNodes& known, std::int32_t v) {
    const KnownSlot& s = BesideSlot(v);
    return s.value == v && s.generation == known.generation ? s.node : nullptr;
}

// Starts the slots beside the table for the tree of known: generations only
// grow, but for the wrap after 2^32 trees, when the table empties itself,
// and these slots too.
void StartBeside(const KnownNodes& known) {
    if (known.generation < beside_generation) std::fill(std::begin(beside), std::end(beside), KnownSlot{});
    beside_generation = known.generation;
}

// Keeps a node found in the tree in the table and in the slots beside it.
void Remember(KnownNodes& known, std::int32_t v, TREE* node) {
    RememberNode(known, v, node);
    BesideSlot(v) = KnownSlot{v, known.generation, node};
}

// Finds the nodes of the distinct values d in scratch.keys[0..k) (keys of
// value and d) that have one: into node_of[d], and into the table and the
// slots beside it, as a value met again is likely to come back. The searches start where
// InsertMany's would (StartOf), share their lone parts with the state's
// helpers, and leave the finger at the place of the one that came last.
// Each search's place goes into place_of[d]. Returns the nodes visited.
std::uint64_t FindInTree(TREE** root, CountingState& f, std::size_t k) {
    SortByValue(scratch.keys, scratch.spare, k);
    for (std::size_t i = 0; i < k; ++i) scratch.sorted[i] = ValueOf(scratch.keys[i]);
    const Place from = StartOf(f, root, scratch.sorted[0], scratch.sorted[k - 1]);
    const std::uint64_t visits =
        DescendGroup(scratch.descent, from, scratch.sorted, k, scratch.found, scratch.place, f.helpers);
    std::size_t last = 0;
    for (std::size_t i = 0; i < k; ++i) {
        TREE* const node = scratch.found[i];
        scratch.node_of[PositionOf(scratch.keys[i])] = node;
        scratch.place_of[PositionOf(scratch.keys[i])] = scratch.place[i];
        if (node != nullptr) Remember(f.known, scratch.sorted[i], node);
        if (PositionOf(scratch.keys[i]) > PositionOf(scratch.keys[last])) last = i;
    }
    f.last = scratch.place[last];
    return visits;
}

// After the new values failed at position p of the part, the first made of
// them made and their first occurrences counted: every other occurrence
// before p gets counted, its node found by value among the part's. Nothing
// else is counted: the tree is what one Insert a value leaves there.
void CountBefore(TREE** root, CountingState& f, const std::int32_t* xs, std::size_t p, std::size_t made,
                 const TallyView& tally) {
    for (std::size_t i = 0; i < made; ++i)
        scratch.keys[i] = ValueAt(scratch.fresh_value[i], static_cast<std::uint32_t>(scratch.fresh[i]));
    if (made != 0) (void)FindInTree(root, f, made);
    // The part's distinct values that have nodes, by value.
    std::size_t k = 0;
    for (std::size_t d = 0; d < tally.distinct; ++d)
        if (scratch.node_of[d] != nullptr)
            scratch.keys[k++] = ValueAt(tally.values[d], static_cast<std::uint32_t>(d));
    SortByValue(scratch.keys, scratch.spare, k);
    std::size_t next_first = 0;
    for (std::size_t i = 0; i < p; ++i) {
        if (next_first < made && (scratch.fresh[next_first] >> 32) == i) {
            ++next_first;
            continue;
        }
        const std::uint64_t* const at = std::lower_bound(scratch.keys, scratch.keys + k, ValueAt(xs[i], 0));
        ++scratch.node_of[PositionOf(*at)]->kol;
    }
}

// Takes back the tallies that the values d < end with a node got.
void TakeBackTallies(const TallyView& tally, std::size_t end) {
    for (std::size_t d = 0; d < end; ++d)
        if (TREE* const node = scratch.node_of[d]) node->kol -= static_cast<std::int32_t>(tally.counts[d]);
}

}  // namespace

bool CountTallied(TREE** root, const std::int32_t* xs, std::size_t n, const TallyView& tally, CountingState* state,
                  InsertManyResult* done) {
    CountingState& f = *state;
    const std::size_t distinct = tally.distinct;
    if (distinct == 0 || distinct > kTallyMost) return false;
    StartKnownNodes(f.known);
    StartBeside(f.known);
    // The nodes of the values the table knows or the slots beside it hold,
    // then of those the tree has that both missed.
    std::size_t missed = 0;
    for (std::size_t d = 0; d < distinct; ++d) {
        if (d + kTallySlotAhead < distinct) __builtin_prefetch(&SlotOf(f.known, tally.values[d + kTallySlotAhead]));
        TREE* const node = KnownNode(f.known, tally.values[d]);
        scratch.node_of[d] = node;
        if (node != nullptr) {
            __builtin_prefetch(node);
            continue;
        }
        scratch.keys[missed++] = ValueAt(tally.values[d], static_cast<std::uint32_t>(d));
    }
    std::uint64_t visits = distinct - missed;
    std::size_t still = 0;
    for (std::size_t k = 0; k < missed; ++k) {
        if (k + kTallySlotAhead < missed) __builtin_prefetch(&BesideSlot(ValueOf(scratch.keys[k + kTallySlotAhead])));
        TREE* const node = BesideNode(f.known, ValueOf(scratch.keys[k]));
        if (node == nullptr) {
            scratch.keys[still++] = scratch.keys[k];
            continue;
        }
        scratch.node_of[PositionOf(scratch.keys[k])] = node;
        __builtin_prefetch(node);
    }
    visits += missed - still;
    missed = still;
    if (missed != 0) visits += FindInTree(root, f, missed);
    // Every value with a node gets its tally, unless a count would pass
    // INT32_MAX: then the part is left as it came. The values without a node
    // are new.
    std::size_t fresh = 0;
    for (std::size_t d = 0; d < distinct; ++d) {
        TREE* const node = scratch.node_of[d];
        if (node == nullptr) {
            scratch.fresh[fresh++] = std::uint64_t{tally.first[d]} << 32 | d;
            continue;
        }
        if (static_cast<std::uint64_t>(node->kol) + tally.counts[d] > static_cast<std::uint64_t>(kMaxCount)) {
            TakeBackTallies(tally, d);
            return false;
        }
        node->kol += static_cast<std::int32_t>(tally.counts[d]);
    }
    if (fresh == 0) {
        f.counted += n;
        f.known.found += n;
        *done = {n, Counted::yes, visits};
        return true;
    }
    // The new values' nodes, made in the order of their first occurrences,
    // as Insert makes them; each first occurrence counted.
    std::sort(scratch.fresh, scratch.fresh + fresh);
    for (std::size_t i = 0; i < fresh; ++i)
        scratch.fresh_value[i] = tally.values[static_cast<std::uint32_t>(scratch.fresh[i])];
    const InsertManyResult made = InsertMany(root, scratch.fresh_value, fresh, state);
    visits += made.visits;
    if (made.why != Counted::yes) {
        TakeBackTallies(tally, distinct);
        const std::size_t p = scratch.fresh[made.counted] >> 32;
        CountBefore(root, f, xs, p, made.counted, tally);
        f.counted += p - made.counted;
        *done = {p, made.why, visits};
        return true;
    }
    // Each new node hangs at or below the empty link its value's search
    // ended at: links only fill, so the search goes on from there.
    for (std::size_t i = 0; i < fresh; ++i) {
        const auto d = static_cast<std::uint32_t>(scratch.fresh[i]);
        Place at = scratch.place_of[d];
        visits += WalkTogether(at, tally.values[d], tally.values[d]) + 1;
        TREE* const node = *at.link;
        if (node == nullptr) continue;  // made above: not reached
        node->kol += static_cast<std::int32_t>(tally.counts[d] - 1);
        Remember(f.known, tally.values[d], node);
    }
    f.counted += n - fresh;
    f.known.found += n - fresh;
    *done = {n, Counted::yes, visits};
    return true;
}
