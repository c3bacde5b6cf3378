// Counting a chunk of values at once, with the result of counting them one
// by one with Insert: the same tree, the same counts, the same order of
// allocation, the same first failure.
//
// A chunk of values over a small range whose nodes are all known is counted
// through a direct table at once (CountByRange). A chunk whose values
// strictly rise or fall, or whose values unknown to the table of step 1 do,
// and that falls wholly into one empty link, hangs there as a chain
// (HangRun). Any other chunk is counted in steps:
//  1. CountKnown: a value whose node the table of known nodes holds is
//     counted there at once, without a walk; the others are gathered.
//  2. NumberUnknown: those are sorted and made distinct.
//  3. DescendGroup: the distinct unknown values walk down the tree
//     together; each finds its node, or the empty link where its node would
//     go.
//  4. SpotNew: the new values' places among each other are worked out
//     (FindNewNodeSpots), so that making them needs no walk either.
//  5. CountUnknown: in input order, each unknown value is counted in its
//     node, and each new value gets its node, hung where step 4 said. The
//     nodes are made in the order Insert would make them: one by one as
//     their values first come, or, once malloc takes its lock and when no
//     count can fill before the last of them, all of them first
//     (MakeNodesAhead).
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
#include <sys/single_threaded.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "count/insert_many.h"

#include "count/descend.h"
#include "count/group_descent.h"
#include "count/known_nodes.h"
#include "count/node_lines.h"
#include "count/new_node_spots.h"
#include "count/range_counts.h"
#include "count/search_helpers.h"
#include "count/sort_by_value.h"
#include "count/sorted_run.h"
#include "sys/memory.h"
#include "tree/value_sample.h"

namespace {


// How far ahead of its use a value's slot in the table, and then its node,
// are prefetched.
constexpr std::size_t kSlotAhead = 64;
constexpr std::size_t kNodeAhead = 32;
// Step 4 fetches the slot of the found value this many distinct values
// ahead of the one it remembers.
constexpr std::size_t kRememberAhead = 16;

// What the steps of one chunk hand each other, grouped by what indexes it.
// Each step names in its signature the groups it reads (const) and writes.

// By position in the chunk, from the first unknown value on.
struct ByPosition {
    TREE* known[kChunk];          // the node the table knew, or null (step 1)
    std::uint32_t which[kChunk];  // when null: its distinct value (step 2)
};

// The unknown values.
struct Unknowns {
    std::uint32_t at[kChunk];     // their positions, in input order (step 1)
    std::uint64_t keys[kChunk];   // value and position (step 1), sorted (step 2)
    std::uint64_t spare[kChunk];  // room for the sort
};

// The distinct unknown values, ascending.
struct Distincts {
    std::int32_t value[kChunk];       // (step 2)
    std::uint32_t first[kChunk];      // the position where it first occurs (step 2)
    TREE* node[kChunk];               // its node; null until it is made (steps 3, 5)
    Place place[kChunk];              // the link of its node, or the empty one (3, 5)
    std::uint32_t new_index[kChunk];  // among the new values, when new (step 4)
};

// The new values among them, ascending (step 4).
struct NewValues {
    std::uint32_t distinct_of[kChunk];  // the distinct value it is
    TREE** empty[kChunk];               // the empty link its search ended at
    std::uint32_t arrival[kChunk];      // the new values in order of first arrival
    NewNodeSpot spot[kChunk];           // where its node hangs
    TREE* made[kChunk];                 // its node, when made ahead (step 5)
};

// Everything a chunk's steps keep, some 7 MiB: mapped when the first tree
// grows past its first values, and kept, so that a small run never has it in
// its address space; only what a chunk uses becomes resident. Not on the
// stack: the stack may be small. From the first whole chunk on, the whole
// huge pages within it are advised for huge pages; the tables at its end,
// the direct tables above all, which a run of distinct values never
// touches, stay on small pages (doc/performance.md).
struct ChunkSteps {
    ByPosition pos;
    Unknowns unknown;
    Distincts distinct;
    NewValues fresh;
    DescentScratch descent;
    SpotScratch spots;
    RangeScratch range;
};

}  // namespace

// What a chunk's steps keep, as the header names it.
struct ChunkScratch : ChunkSteps {};

namespace {

ChunkScratch* chunk_scratch = nullptr;
bool scratch_advised = false;

// The state's scratch, mapped the first time; null when it cannot be had.
ChunkScratch* Scratch(const CountingState& f, std::size_t n) {
    if (f.scratch != nullptr) return f.scratch;
    if (chunk_scratch == nullptr) chunk_scratch = static_cast<ChunkScratch*>(MapTable(sizeof(ChunkScratch)));
    if (chunk_scratch != nullptr && n >= kChunk && !scratch_advised) {
        AdviseHugePagesWithin(chunk_scratch, sizeof(ChunkScratch));
        scratch_advised = true;
    }
    return chunk_scratch;
}

struct KnownPass {
    std::size_t limit;    // of the first known value whose count is full;
                          // the chunk's length when none is
    std::size_t unknown;  // unknown values gathered, before limit
    std::uint64_t visits;
};

// How far the tree and its slots lie: within the nearest caches, where
// the loads of values side by side overlap by themselves; within reach, where
// the slots and nodes of values ahead are fetched; or past the caches, where
// only a node that is the value's own is fetched ahead.
enum class Reach { kNear, kSmall, kLarge };

// Prefetches the slot of the value a few places ahead, and the node of
// one a little nearer, whose slot has arrived by then. Always inlined: GCC
// takes a function that only prefetches for one without effects, and drops
// the calls. In a large tree only a node that is the value's own is asked
// for (another value's node is a miss of its own, for nothing); in a small
// one every node is near at hand and the check would only cost time; in a
// tree whose slots and nodes the nearest caches hold, asking ahead costs
// more than it saves (two more hashes and a load a value).
template <Reach kReach>
[[gnu::always_inline]] inline void AskAhead(const KnownNodes& known, const std::int32_t* x,
                                            std::size_t i, std::size_t m) {
    if constexpr (kReach == Reach::kNear) return;
    if (i + kSlotAhead < m) __builtin_prefetch(&SlotOf(known, x[i + kSlotAhead]));
    if (i + kNodeAhead < m) {
        const KnownSlot& slot = SlotOf(known, x[i + kNodeAhead]);
        if constexpr (kReach == Reach::kLarge) {
            const TREE* const its = KnownNode(known, x[i + kNodeAhead]);
            __builtin_prefetch(its != nullptr ? static_cast<const void*>(its) : static_cast<const void*>(&slot));
        } else {
            __builtin_prefetch(slot.node);
        }
    }
}

// Past this many nodes the tree outgrows the nearest caches.
constexpr std::uint64_t kLargeTreeNodes = std::uint64_t{1} << 16;
// Up to this many slots (256 KiB) and as many nodes, slots and nodes stay
// in the second-level cache.
constexpr unsigned kNearBits = 14;
constexpr std::uint64_t kNearNodes = std::uint64_t{1} << 12;

// Step 1, for x[0..m): counts the values whose nodes the table knows, and
// gathers the others into unknown.
template <Reach kReach>
KnownPass CountKnownIn(const KnownNodes& known, const std::int32_t* x, std::size_t m, ByPosition& pos,
                       Unknowns& unknown) {
    KnownPass r{m, 0, 0};
    if (known.remembered == 0) {  // the table knows nothing: not even read
        for (std::size_t i = 0; i < m; ++i) {
            pos.known[i] = nullptr;
            unknown.keys[i] = ValueAt(x[i], static_cast<std::uint32_t>(i));
            unknown.at[i] = static_cast<std::uint32_t>(i);
        }
        r.unknown = m;
        return r;
    }
    // Until the first unknown value there is nothing to note down.
    std::size_t i = 0;
    for (; i < m; ++i) {
        AskAhead<kReach>(known, x, i, m);
        TREE* const node = KnownNode(known, x[i]);
        if (node == nullptr) break;
        if (node->kol == kMaxCount) {
            r.limit = i;
            return r;
        }
        ++node->kol;
        ++r.visits;
    }
    std::size_t n = 0;
    for (; i < m; ++i) {
        AskAhead<kReach>(known, x, i, m);
        TREE* const node = KnownNode(known, x[i]);
        pos.known[i] = node;
        if (node == nullptr) {
            unknown.at[n] = static_cast<std::uint32_t>(i);
            unknown.keys[n++] = ValueAt(x[i], static_cast<std::uint32_t>(i));
            continue;
        }
        if (node->kol == kMaxCount) {
            r.limit = i;
            break;
        }
        ++node->kol;
        ++r.visits;
    }
    r.unknown = n;
    return r;
}

KnownPass CountKnown(const KnownNodes& known, std::uint64_t nodes, const std::int32_t* x, std::size_t m,
                     ByPosition& pos, Unknowns& unknown) {
    if (nodes > kLargeTreeNodes) return CountKnownIn<Reach::kLarge>(known, x, m, pos, unknown);
    if (nodes > kNearNodes || known.bits > kNearBits) return CountKnownIn<Reach::kSmall>(known, x, m, pos, unknown);
    return CountKnownIn<Reach::kNear>(known, x, m, pos, unknown);
}

// Step 2: sorts the k_unknown unknown values and numbers the distinct ones
// in ascending order, into distinct; each unknown position learns its
// number. Returns how many distinct values there are.
std::size_t NumberUnknown(Unknowns& unknown, std::size_t k_unknown, ByPosition& pos, Distincts& distinct) {
    SortByValue(unknown.keys, unknown.spare, k_unknown);
    std::size_t n = 0;
    for (std::size_t k = 0; k < k_unknown; ++k) {
        const std::int32_t v = ValueOf(unknown.keys[k]);
        const std::uint32_t at = PositionOf(unknown.keys[k]);
        if (n == 0 || v != distinct.value[n - 1]) {
            distinct.value[n] = v;
            distinct.first[n] = at;  // the sort is stable
            ++n;
        }
        pos.which[at] = static_cast<std::uint32_t>(n - 1);
    }
    return n;
}

// Step 4, first part: gathers into fresh the distinct values that step 3
// found no node for, and the order they first came in; the others are
// remembered: a value met twice is likely to come again. Returns how many
// values are new.
std::size_t SpotNew(KnownNodes& known, Distincts& distinct, std::size_t k_distinct, const Unknowns& unknown,
                    std::size_t k_unknown, const ByPosition& pos, NewValues& fresh) {
    std::size_t n = 0;
    for (std::size_t d = 0; d < k_distinct; ++d) {
        // The slots of values found in a large tree lie all over the table:
        // each is fetched for writing a few values ahead.
        if (d + kRememberAhead < k_distinct && distinct.node[d + kRememberAhead] != nullptr)
            __builtin_prefetch(&SlotOf(known, distinct.value[d + kRememberAhead]), 1);
        if (distinct.node[d] != nullptr) {
            RememberNode(known, distinct.value[d], distinct.node[d]);
        } else {
            distinct.new_index[d] = static_cast<std::uint32_t>(n);
            fresh.distinct_of[n] = static_cast<std::uint32_t>(d);
            fresh.empty[n] = distinct.place[d].link;
            ++n;
        }
    }
    if (n == 0) return 0;
    std::size_t t = 0;
    for (std::size_t u = 0; u < k_unknown; ++u) {
        const std::uint32_t i = unknown.at[u];
        const std::uint32_t d = pos.which[i];
        if (distinct.node[d] == nullptr && distinct.first[d] == i) fresh.arrival[t++] = distinct.new_index[d];
    }
    return n;
}

// Hangs newel, the node of new value d, where step 4 said.
void HangNode(std::uint32_t d, TREE* newel, Distincts& distinct, const NewValues& fresh) {
    const NewNodeSpot spot = fresh.spot[distinct.new_index[d]];
    Place& p = distinct.place[d];
    if (spot.parent == kNoParent) {
        *p.link = newel;
    } else {
        // The parent's value is its distinct value: read there, not from
        // the parent, whose line the store below need not wait for.
        const std::uint32_t up = fresh.distinct_of[spot.parent];
        TREE* const parent = distinct.node[up];
        const Place& above = distinct.place[up];
        p = spot.right ? RightOf(above, parent, distinct.value[up]) : LeftOf(above, parent, distinct.value[up]);
        *p.link = newel;
    }
    distinct.node[d] = newel;
}

// Whether step 5 may make the chunk's new nodes ahead, all at once: only
// when no count can fill before the last of them is made, or Insert would
// have stopped short of some. A node made in the chunk cannot fill in it; a
// node found in the tree can only when its count is within the chunk's
// length m of the most. The counts of the found nodes are read only when
// they are few beside the new ones: each is a miss of its own.
bool CanMakeAhead(const Distincts& distinct, std::size_t k_distinct, std::size_t k_new, std::size_t m) {
    if (k_new == 0 || k_distinct - k_new > k_new / 4) return false;
    if (k_distinct == k_new) return true;  // no node found in the tree
    for (std::size_t d = 0; d < k_distinct; ++d) {
        const TREE* const node = distinct.node[d];
        if (node != nullptr && node->kol > kMaxCount - static_cast<std::int32_t>(m)) return false;
    }
    return true;
}

// Whether malloc takes its lock, which it does once a second thread has
// existed. Until then, a node made where it is hung is the one the next
// stores find at hand, and making a chunk's nodes ahead only costs
// (doc/performance.md).
bool MallocTakesItsLock() { return __libc_single_threaded == 0; }

// Makes the nodes of the k_new new values in the order of their first
// occurrences, as step 5 would, into fresh.made, and stops at the first the
// heap cannot give, left null. Once other threads exist every malloc takes
// the heap's lock, and a locked instruction waits for the stores before it:
// in a loop of their own the mallocs find only the new nodes' stores
// pending, and step 5's stores to links all over the tree overlap freely.
void MakeNodesAhead(std::size_t k_new, const Distincts& distinct, NewValues& fresh) {
    for (std::size_t k = 0; k < k_new; ++k) {
        const std::uint32_t n = fresh.arrival[k];
        TREE* const node = NewNode(distinct.value[fresh.distinct_of[n]]);
        fresh.made[n] = node;
        if (node == nullptr) return;
        FetchHeapPast(node);
    }
}

// The plan of a chunk's new nodes, as a helper's job.
struct SpotJob {
    NewValues* fresh;
    std::size_t k_new;
    SpotScratch* room;
};

void RunSpotJob(void* arg) {
    const SpotJob& job = *static_cast<const SpotJob*>(arg);
    FindNewNodeSpots(job.fresh->empty, job.fresh->arrival, job.k_new, job.fresh->spot, *job.room);
}

// Step 4, second part: plans where the k_new new nodes hang (FindNewNodeSpots)
// and, when ahead, makes them (MakeNodesAhead). The two share only what
// both read, so a helper, idle between rounds of searches, plans while the
// counting thread makes the nodes, a malloc each with its lock, the longer
// of the two.
void SpotAndMakeNodes(std::size_t k_new, bool ahead, const Distincts& distinct, NewValues& fresh,
                      SpotScratch& room, SearchHelpers* helpers) {
    if (k_new == 0) return;
    SpotJob job{&fresh, k_new, &room};
    const bool beside =
        ahead && helpers != nullptr && k_new >= helpers->share_from && StartBeside(helpers, RunSpotJob, &job);
    if (!beside) RunSpotJob(&job);
    if (ahead) MakeNodesAhead(k_new, distinct, fresh);
    if (beside) AwaitBeside(*helpers);
}

// Where and why a chunk's counting ended.
struct ChunkEnd {
    std::size_t at;  // the position of the value that could not be counted,
                     // or the chunk's limit
    Counted why;
    std::size_t hung;  // new nodes hung, the first so many in fresh.arrival
};

// Takes back the known values of positions (failed, limit): counted too
// soon, before a value that could not be counted.
void TakeBackAfter(std::size_t failed, std::size_t limit, const ByPosition& pos) {
    for (std::size_t i = failed + 1; i < limit; ++i)
        if (TREE* const node = pos.known[i]) --node->kol;
}

// Step 5, for the unknown values of x[0..limit): in input order, counts
// each in its node, and hangs each new value's node at its first
// occurrence, made there or, when ahead, by MakeNodesAhead; the new nodes
// are remembered when remember is not null.
ChunkEnd CountUnknown(KnownNodes* remember, const std::int32_t* x, std::size_t limit, const Unknowns& unknown,
                      std::size_t k_unknown, const ByPosition& pos, Distincts& distinct, const NewValues& fresh, bool ahead) {
    std::size_t hung = 0;
    for (std::size_t u = 0; u < k_unknown; ++u) {
        // The node or link of the value 2 kNodeAhead places ahead is found
        // in scratch that no longer fits the nearest caches: prefetched
        // first, so that the node or link can be prefetched in its turn,
        // for writing: a store to a line not yet owned would hold up the
        // next malloc's lock (see MakeNodesAhead).
        if (u + 2 * kNodeAhead < k_unknown) {
            const std::uint32_t d = pos.which[unknown.at[u + 2 * kNodeAhead]];
            __builtin_prefetch(&distinct.node[d]);
            __builtin_prefetch(&distinct.place[d]);
        }
        if (u + kNodeAhead < k_unknown) {
            const std::uint32_t d = pos.which[unknown.at[u + kNodeAhead]];
            __builtin_prefetch(distinct.node[d] != nullptr ? static_cast<void*>(distinct.node[d])
                                                           : static_cast<void*>(distinct.place[d].link),
                               1);
        }
        const std::uint32_t i = unknown.at[u];
        const std::uint32_t d = pos.which[i];
        TREE* const node = distinct.node[d];
        if (node == nullptr) {  // the first of a new value
            TREE* made = nullptr;
            if (ahead) {
                made = fresh.made[distinct.new_index[d]];
            } else {
                made = NewNode(x[i]);
                FetchHeapPast(made);
            }
            if (made == nullptr) {
                TakeBackAfter(i, limit, pos);
                return {i, Counted::no_memory, hung};
            }
            HangNode(d, made, distinct, fresh);
            ++hung;
            if (remember != nullptr) RememberNode(*remember, x[i], made);
        } else if (node->kol == kMaxCount) {
            TakeBackAfter(i, limit, pos);
            return {i, Counted::count_full, hung};
        } else {
            ++node->kol;
        }
    }
    return {limit, Counted::yes, hung};
}


// Walks the run v[0..k) down from where its searches start (StartOf) as
// one, while its values all turn the same way, at most `most` nodes, to
// *from; returns whether it reached an empty link, where HangRun hangs them
// all.
bool WalkRun(const CountingState& f, TREE** root, Run run, const std::int32_t* v, std::size_t k, Place* from,
             std::uint64_t* visits, std::uint64_t most = UINT64_MAX) {
    const std::int32_t low = run == Run::up ? v[0] : v[k - 1];
    const std::int32_t high = run == Run::up ? v[k - 1] : v[0];
    *from = StartOf(f, root, low, high);
    *visits += WalkTogether(*from, low, high, most);
    return *from->link == nullptr;
}

// A sorted chunk is walked before the table of known nodes is asked, and
// so at most this many nodes: one the table knows whole, deep in a chain,
// would otherwise walk down the chain again for each chunk. A chunk of
// sorted input finds its empty link a step or two below the finger.
constexpr std::uint64_t kRunWalkBeforeTable = 64;

// What the finger keeps of a run HangRun hung from v: its new values in the
// sample, its nodes, and the place of the last.
void NoteRun(CountingState& f, const RunEnd& end, const std::int32_t* v) {
    if (f.sample != nullptr) SampleNewValues(*f.sample, end.made, [v](std::uint64_t h) { return v[h]; });
    f.nodes += end.made;
    if (end.made != 0) f.last = end.last;
}

// A tree's first values are counted one by one, each searched from where
// StartOf says, as Insert would count them: a tree this small is crossed in
// no time, and a run of a few values never needs the chunk's scratch.
constexpr std::uint64_t kOneByOne = 256;

InsertManyResult CountOneByOne(TREE** root, const std::int32_t* x, std::size_t m, CountingState& f) {
    std::uint64_t visits = 0;
    for (std::size_t i = 0; i < m; ++i) {
        Place p = StartOf(f, root, x[i], x[i]);
        visits += WalkTogether(p, x[i], x[i]);
        TREE* const node = *p.link;
        Counted why = Counted::yes;
        if (node == nullptr) {
            TREE* const made = NewNode(x[i]);
            if (made == nullptr) {
                why = Counted::no_memory;
            } else {
                *p.link = made;
                ++f.nodes;
                if (f.sample != nullptr) SampleNewValues(*f.sample, 1, [&](std::uint64_t) { return x[i]; });
            }
        } else if (node->kol == kMaxCount) {
            why = Counted::count_full;
        } else {
            ++node->kol;
        }
        if (why != Counted::yes) {
            f.counted += i;
            return {i, why, visits};
        }
        f.last = p;
    }
    f.counted += m;
    return {m, Counted::yes, visits};
}

// The values to count next in a tree that has counted some: a whole chunk,
// or the first chunk's next piece.
std::size_t PieceSize(std::uint64_t counted) {
    return counted >= kChunk ? kChunk : std::max<std::size_t>(kFirstPiece, counted);
}

}  // namespace

Place StartOf(const CountingState& f, TREE** root, std::int32_t low, std::int32_t high) {
    const auto behind = [&](const Place& p) { return p.link != nullptr && p.lo < low && high < p.hi; };
    if (behind(f.last)) return f.last;
    return behind(f.entry) ? f.entry : Place{root, kBelow, kAbove};
}

bool MapOwnScratch(CountingState& state) {
    if (state.scratch != nullptr) return true;
    // Left on small pages: a writer counts an interval's part of a round at
    // a time, which touches a part of each of the scratch's tables, where
    // huge pages would make every table present whole on every writer.
    state.scratch = static_cast<ChunkScratch*>(MapTable(sizeof(ChunkScratch)));
    return state.scratch != nullptr;
}

bool ReadyScratch(const CountingState& state) { return Scratch(state, 0) != nullptr; }

void ReleaseOwnScratch(CountingState& state) {
    if (state.scratch != nullptr) UnmapScratch(state.scratch, sizeof(ChunkScratch));
    state.scratch = nullptr;
}

InsertManyResult InsertMany(TREE** root, const std::int32_t* xs, std::size_t n,
                            CountingState* state) {
    CountingState& f = *state;
    if (f.counted + n <= kOneByOne) return CountOneByOne(root, xs, n, f);
    ChunkScratch* const scratch = Scratch(f, n);
    if (scratch == nullptr) return {0, Counted::no_memory, 0};
    ByPosition& pos = scratch->pos;
    Unknowns& unknown = scratch->unknown;
    Distincts& distinct = scratch->distinct;
    NewValues& fresh = scratch->fresh;
    StartKnownNodes(f.known);
    std::uint64_t visits = 0;
    for (std::size_t start = 0, m = 0; start < n; start += m, f.counted += m) {
        m = std::min(n - start, PieceSize(f.counted));
        const std::int32_t* x = xs + start;
        if (CountByRange(f.known, x, m, scratch->range)) {
            visits += m;  // one node a value, as through the table
            continue;
        }

        // A sorted chunk's values walk down as one while they turn the same
        // way; when they reach an empty link, they are all new and hang in
        // a chain from it. Otherwise their searches start where the walk
        // stopped, on the path of every one of them; with no walk (link
        // null), where StartOf says.
        Place from{};
        const Run run = RunOf([x](std::size_t i) { return x[i]; }, m);
        if (run != Run::none && WalkRun(f, root, run, x, m, &from, &visits, kRunWalkBeforeTable)) {
            const RunEnd end = HangRun(from, run, x, m);
            NoteRun(f, end, x);
            if (end.why != Counted::yes) {
                f.counted += end.made;
                return {start + end.made, end.why, visits};
            }
            continue;
        }

        KnownPass k = CountKnown(f.known, f.nodes, x, m, pos, unknown);  // 1
        visits += k.visits;
        f.known.found += k.visits;
        // The values the table did not know may run on their own, between
        // values it knew: a chain grown past a value that keeps coming back.
        // They are hung as a sorted chunk's are.
        if (run == Run::none && k.unknown != 0) {
            const Run left = RunOf([&](std::size_t u) { return ValueOf(unknown.keys[u]); }, k.unknown);
            if (left != Run::none) {
                std::int32_t* const v = distinct.value;
                for (std::size_t u = 0; u < k.unknown; ++u) v[u] = ValueOf(unknown.keys[u]);
                if (WalkRun(f, root, left, v, k.unknown, &from, &visits)) {
                    const RunEnd end = HangRun(from, left, v, k.unknown);
                    NoteRun(f, end, v);
                    if (end.why != Counted::yes) {
                        const std::uint32_t at = unknown.at[end.made];
                        TakeBackAfter(at, k.limit, pos);
                        f.counted += at;
                        return {start + at, end.why, visits};
                    }
                    k.unknown = 0;  // all counted
                }
            }
        }
        if (k.unknown != 0) {
            const std::size_t k_distinct = NumberUnknown(unknown, k.unknown, pos, distinct);  // 2
            if (from.link == nullptr) from = StartOf(f, root, distinct.value[0], distinct.value[k_distinct - 1]);
            visits += DescendGroup(scratch->descent, from, distinct.value, k_distinct, distinct.node, distinct.place, f.helpers);  // 3
            const std::size_t k_new = SpotNew(f.known, distinct, k_distinct, unknown, k.unknown, pos, fresh);  // 4
            // Where most values repeat, new ones are likely to come again
            // as well; where few do, remembering them would only fill the
            // table.
            const bool repeats = 2 * k.visits >= m;
            const bool ahead = MallocTakesItsLock() && CanMakeAhead(distinct, k_distinct, k_new, m);
            SpotAndMakeNodes(k_new, ahead, distinct, fresh, scratch->spots, f.helpers);
            const ChunkEnd end =
                CountUnknown(repeats ? &f.known : nullptr, x, k.limit, unknown, k.unknown, pos, distinct, fresh, ahead);  // 5
            if (f.sample != nullptr) {
                SampleNewValues(*f.sample, end.hung, [&](std::uint64_t h) {
                    return distinct.value[fresh.distinct_of[fresh.arrival[h]]];
                });
            }
            f.nodes += end.hung;
            if (end.why != Counted::yes) {
                f.counted += end.at;
                return {start + end.at, end.why, visits};
            }
            // The last unknown value becomes the finger.
            f.last = distinct.place[pos.which[unknown.at[k.unknown - 1]]];
        }
        if (k.limit < m) {
            f.counted += k.limit;
            return {start + k.limit, Counted::count_full, visits};
        }
    }
    return {n, Counted::yes, visits};
}

void UncountMany(TREE** root, const std::int32_t* xs, std::size_t n, CountingState& state) {
    if (n == 0) return;
    ChunkScratch* const scratch = Scratch(state, n);
    if (scratch == nullptr) return;  // only a state with a scratch counts past its first values
    Unknowns& unknown = scratch->unknown;
    Distincts& distinct = scratch->distinct;
    for (std::size_t i = 0; i < n; ++i) unknown.keys[i] = ValueAt(xs[i], static_cast<std::uint32_t>(i));
    const std::size_t k = NumberUnknown(unknown, n, scratch->pos, distinct);
    // Each distinct value's occurrences, in distinct.new_index.
    std::fill(distinct.new_index, distinct.new_index + k, 0u);
    for (std::size_t i = 0; i < n; ++i) ++distinct.new_index[scratch->pos.which[i]];
    (void)DescendGroup(scratch->descent, Place{root, kBelow, kAbove}, distinct.value, k, distinct.node,
                       distinct.place);
    // A node made for these values has only such nodes below it: every link
    // to one is emptied before any of them goes.
    std::size_t doomed = 0;
    for (std::size_t d = 0; d < k; ++d) {
        TREE* const node = distinct.node[d];
        if (node == nullptr) continue;
        node->kol -= static_cast<std::int32_t>(distinct.new_index[d]);
        if (node->kol != 0) continue;
        *distinct.place[d].link = nullptr;
        distinct.node[doomed++] = node;
    }
    for (std::size_t d = 0; d < doomed; ++d) delete distinct.node[d];
}
