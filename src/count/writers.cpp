#include "count/writers.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "count/descend.h"
#include "count/known_nodes.h"
#include "count/node_lines.h"
#include "sys/memory.h"
#include "sys/threads.h"
#include "tree/chunk.h"
#include "tree/value_sample.h"

namespace {

// A writer's own memory besides its scratch and its table.
struct WriterRoom {
    std::int32_t values[kRoundChunks * kChunk];
    std::int32_t parted[kRoundChunks * kChunk];
    ValueSample sample;
};

// Takes the stamp for round: true for the one writer that takes it first.
bool Take(std::atomic<std::uint64_t>& stamp, std::uint64_t round) {
    std::uint64_t was = stamp.load(std::memory_order_relaxed);
    return was < round && stamp.compare_exchange_strong(was, round, std::memory_order_acq_rel);
}

// The intervals there are: per in each writer's share.
unsigned Intervals(const Writers& ws) { return ws.count * ws.per; }

// The first of writer index's intervals; its share's others follow it.
Interval* IntervalsOf(Writers& ws, unsigned index) { return &ws.iv[std::size_t{index} * ws.per]; }

// Which of the share's intervals, from first on, v lies in.
unsigned IntervalOf(const Interval* first, unsigned per, std::int32_t v) {
    unsigned i = 0;
    for (unsigned j = 1; j < per; ++j) i += v >= first[j].low ? 1 : 0;
    return i;
}

// Takes the share's values out of the round's chunk, in input order, and
// hands each of its intervals its own.
void SortOutShare(PartWriter& s) {
    Writers& ws = *s.all;
    const auto low = static_cast<std::uint32_t>(s.low);
    const std::uint32_t span = static_cast<std::uint32_t>(s.high) - low;
    std::size_t k = 0;
    for (std::size_t i = 0; i < ws.n; ++i) {
        const std::int32_t v = ws.xs[i];
        s.values[k] = v;
        k += static_cast<std::uint32_t>(v) - low <= span ? 1 : 0;
    }
    Interval* const first = IntervalsOf(ws, s.index);
    if (ws.per == 1) {
        first->values = s.values;
        first->n = k;
        return;
    }
    std::size_t at[kIntervalsAWriter] = {};
    for (std::size_t i = 0; i < k; ++i) ++at[IntervalOf(first, ws.per, s.values[i])];
    std::size_t begin = 0;
    for (unsigned j = 0; j < ws.per; ++j) {
        first[j].values = s.parted + begin;
        first[j].n = at[j];
        at[j] = begin;
        begin += first[j].n;
    }
    for (std::size_t i = 0; i < k; ++i) s.parted[at[IntervalOf(first, ws.per, s.values[i])]++] = s.values[i];
}

// Counts the interval's values of the round with the writer's scratch and
// sample.
void CountInterval(PartWriter& w, Interval& iv) {
    Writers& ws = *w.all;
    iv.state.scratch = w.own.scratch;
    iv.state.sample = w.sample;
    iv.done = iv.n == 0 ? InsertManyResult{0, Counted::yes, 0} : InsertMany(ws.root, iv.values, iv.n, &iv.state);
    if (ws.pending.fetch_sub(1, std::memory_order_acq_rel) == 1) ws.pending.notify_one();
}

// Counts what the writer can take of the round: its own share first, then
// the intervals of the others' shares that no writer has taken yet, each
// share's from its last interval down, away from its own writer's. A share
// is sorted out by the writer that takes it first, whose own it may not be.
void CountRound(PartWriter& w, std::uint64_t round) {
    Writers& ws = *w.all;
    if (w.index != 0) {  // the first writer's heap is the program's
        AdviseHugePagesOfThreadHeap();
        LineUpNodes();
    }
    for (unsigned pass = 0; pass < 2; ++pass) {
        for (unsigned j = 0; j < ws.count; ++j) {
            PartWriter& s = ws.w[(w.index + j) % ws.count];
            if (pass == 0 && Take(s.sorting, round)) {
                SortOutShare(s);
                s.sorted.store(round, std::memory_order_release);
            } else if (s.sorted.load(std::memory_order_acquire) != round) {
                continue;  // being sorted out, by a writer that takes its intervals then
            }
            Interval* const first = IntervalsOf(ws, s.index);
            for (unsigned i = 0; i < ws.per; ++i) {
                Interval& iv = first[j == 0 ? i : ws.per - 1 - i];
                if (!Take(iv.taken, round)) continue;
                if (j != 0) ws.moved.fetch_add(1, std::memory_order_relaxed);
                CountInterval(w, iv);
            }
        }
    }
}

void* WriterMain(void* arg) {
    PartWriter& w = *static_cast<PartWriter*>(arg);
    Writers& ws = *w.all;
    std::uint64_t seen = 0;
    for (;;) {
        ws.round.wait(seen, std::memory_order_acquire);
        if (ws.quit.load(std::memory_order_acquire)) return nullptr;
        seen = ws.round.load(std::memory_order_acquire);
        CountRound(w, seen);
        // A writer done before the round clears its heap's next pages
        // meanwhile, rather than in its faults while the others wait for it
        // in a later round.
        if (ws.pending.load(std::memory_order_acquire) != 0) FaultInOwnHeapAhead();
    }
}

// Gives a writer its memory; false when some cannot be had.
bool EquipWriter(PartWriter& w, Writers& ws, unsigned index, const ValueSample& sample) {
    w.all = &ws;
    w.index = index;
    w.own = CountingState{};
    w.sorting.store(0, std::memory_order_relaxed);
    w.sorted.store(0, std::memory_order_relaxed);
    auto* const room = static_cast<WriterRoom*>(MapTable(sizeof(WriterRoom)));
    w.known = static_cast<KnownSlot*>(MapScratch(kKnownTableBytes));
    w.values = nullptr;
    w.parted = nullptr;
    w.sample = nullptr;
    if (room != nullptr) {
        w.values = room->values;
        w.parted = room->parted;
        w.sample = &room->sample;
        w.sample->shift = sample.shift;
    }
    return room != nullptr && w.known != nullptr && MapOwnScratch(w.own);
}

void ReleaseWriter(PartWriter& w) {
    ReleaseOwnScratch(w.own);
    if (w.known != nullptr) UnmapScratch(w.known, kKnownTableBytes);
    if (w.values != nullptr) UnmapScratch(w.values, sizeof(WriterRoom));
    w.known = nullptr;
    w.values = nullptr;
    w.parted = nullptr;
    w.sample = nullptr;
}

// Takes every so many of xs[0..n) into ws.picked, at most kPicked of
// them; returns how many.
std::size_t Pick(Writers& ws, const std::int32_t* xs, std::size_t n) {
    const std::size_t step = std::max<std::size_t>(1, (n + kPicked - 1) / kPicked);
    std::size_t k = 0;
    for (std::size_t i = 0; i < n && k < kPicked; i += step) ws.picked[k++] = xs[i];
    return k;
}

// Cuts at the values that put as many of the k picked values in each
// interval, each moved to the value of a node near it, into
// cuts[1..Intervals(ws)); false when there are too few, when two fall on one
// node (a few values that come again and again), or when a cut's node lies
// deeper than most_depth.
bool CutsAt(Writers& ws, std::size_t k, std::int32_t* cuts, unsigned most_depth) {
    const unsigned count = Intervals(ws);
    if (k < 4 * std::size_t{count}) return false;
    std::sort(ws.picked, ws.picked + k);
    std::int32_t want[kMostIntervals] = {};
    for (unsigned i = 1; i < count; ++i) {
        // The cut goes where a run of one value begins: before the run that
        // the even share ends in, or after it, whichever is nearer.
        const std::size_t even = i * k / count;
        const std::int32_t* const first = ws.picked;
        const std::int32_t* const run = first + even;
        const std::int32_t* const begin = std::lower_bound(first, run, *run);
        const std::int32_t* const end = std::upper_bound(run, first + k, *run);
        const bool after = end != first + k && end - run < run - begin;
        want[i] = after ? *end : *run;
    }
    // The least and the most of the values still to be walked to, from
    // want[i] on.
    std::int32_t rest_low[kMostIntervals + 1];
    std::int32_t rest_high[kMostIntervals + 1];
    rest_low[count] = std::numeric_limits<std::int32_t>::max();
    rest_high[count] = std::numeric_limits<std::int32_t>::min();
    for (unsigned i = count - 1; i >= 1; --i) {
        rest_low[i] = std::min(want[i], rest_low[i + 1]);
        rest_high[i] = std::max(want[i], rest_high[i + 1]);
    }
    // Each walk starts at the deepest place of the last one whose interval
    // holds every value still to be walked to: below a chain at the top,
    // the walks pass along it once, not once a cut.
    Place from{ws.root, kBelow, kAbove};
    unsigned from_depth = 0;
    std::int32_t from_near = (*ws.root)->zn;
    std::int32_t last = std::numeric_limits<std::int32_t>::min();
    for (unsigned i = 1; i < count; ++i) {
        const std::int32_t v = want[i];
        Place p = from;
        unsigned depth = from_depth;
        std::int32_t near = from_near;
        TREE* n = *p.link;
        while (n != nullptr && n->zn != v) {
            if (++depth > most_depth) return false;
            ++ws.cut_steps;
            near = n->zn;
            p = v < n->zn ? LeftOf(p, n) : RightOf(p, n);
            if (p.lo < rest_low[i + 1] && rest_high[i + 1] < p.hi) {
                from = p;
                from_depth = depth;
                from_near = near;
            }
            n = *p.link;
        }
        const std::int32_t cut = n != nullptr ? v : near;
        if (cut <= last) return false;
        cuts[i] = cut;
        last = cut;
    }
    return true;
}

// Sets the intervals, and each one's entry: the last link that every
// value of the interval passes, where its searches start rather than at
// the root. Below a chain at the top, each interval's walk covers only its
// own stretch of the chain: each walk starts where the walk for every value
// from its interval up left the last one's. Each writer's share is per
// intervals in a row.
void SetCuts(Writers& ws, const std::int32_t* cuts) {
    const unsigned count = Intervals(ws);
    if (cuts != ws.cuts) std::copy(cuts + 1, cuts + count, ws.cuts + 1);
    ws.iv[0].low = std::numeric_limits<std::int32_t>::min();
    for (unsigned i = 1; i < count; ++i) {
        ws.iv[i].low = cuts[i];
        ws.iv[i - 1].high = cuts[i] - 1;
    }
    ws.iv[count - 1].high = std::numeric_limits<std::int32_t>::max();
    // rest: a place on the path of every value of interval i and of those
    // above it.
    Place rest{ws.root, kBelow, kAbove};
    for (unsigned i = 0; i < count; ++i) {
        ws.cut_steps += WalkTogether(rest, ws.iv[i].low, std::numeric_limits<std::int32_t>::max());
        Place entry = rest;
        ws.cut_steps += WalkTogether(entry, ws.iv[i].low, ws.iv[i].high);
        ws.iv[i].state.entry = entry;
    }
    for (unsigned g = 0; g < ws.count; ++g) {
        const Interval* const first = IntervalsOf(ws, g);
        ws.w[g].low = first[0].low;
        ws.w[g].high = first[ws.per - 1].high;
    }
    ws.excess = 0;
}

// Steps down the tree a cut's walk takes, at most, where the tree's top is
// bushy: about the depth of a random tree of a few hundred thousand nodes.
constexpr std::uint64_t kShallowCutSteps = 64;

// Finds where to cut the values into Intervals(ws) at values of the
// tree's nodes (CutsAt): where the chunk about to be counted, xs[0..n),
// puts as many values in each; or, where that cannot be, where the sample
// of the nodes' values (tree/value_sample.h) puts as many nodes. 0: found;
// 1: not, the values are too few; 2: not, for now.
int FindCuts(Writers& ws, const std::int32_t* xs, std::size_t n, const ValueSample& sample, std::int32_t* cuts) {
    // As many intervals a writer as can be had: fewer and wider ones where
    // a few values that come often fall on too few nodes, and one a writer
    // below a chain at the top, where the walks to the cuts went far: there
    // each interval's searches pass its stretch of the chain once a chunk,
    // in the caches of the core that counted it last, and narrow stretches
    // of known values are counted through range tables whose nodes a
    // narrower table of known nodes may yet have lost.
    unsigned per = kIntervalsAWriter;
    for (;;) {
        ws.per = per;
        const std::uint64_t steps_before = ws.cut_steps;
        const bool cut = CutsAt(ws, Pick(ws, xs, n), cuts, ws.most_cut_depth) ||
                         CutsAt(ws, Pick(ws, sample.v, sample.n), cuts, ws.most_cut_depth);
        const bool deep = ws.cut_steps - steps_before > kShallowCutSteps * Intervals(ws);
        if (cut && (per == 1 || !deep)) return 0;
        if (per == 1) break;
        per = cut ? 1 : per / 2;
    }
    return sample.n < 4 * std::size_t{ws.count} ? 1 : 2;
}

// After rounds in which one interval had far more than a writer's share of
// the values (a few values that come often, new values in one part of the
// tree, or cuts made at a chunk whose values lay elsewhere), the values are
// cut again where the round's chunk puts as many in each: any values of
// nodes may be cuts, and a value's node is only ever reached by the writer
// of its interval in the round, through its table of known nodes as well.
// The other writers take the rest of the intervals meanwhile, but a value
// the busiest interval has past a writer's share holds its round up by
// about a search, reckoned at kStepsAValue steps down the tree; a cut costs
// the steps its walks took and its sort. So the values are cut again once
// the excess since the last cut would have paid for that cut: soon after a
// round that one writer had nearly alone, and, where the walks go far
// (below a chain), never for more than a share of the time lost.
constexpr std::uint64_t kStepsAValue = 16;
constexpr std::uint64_t kStepsACut = 65536;  // the sort and the rest, in steps

void Rebalance(Writers& ws, const std::int32_t* xs, std::size_t n) {
    std::size_t most = 0;
    for (unsigned i = 0; i < Intervals(ws); ++i) most = std::max(most, ws.iv[i].n);
    if (4 * most * ws.count <= 5 * n) return;  // within a quarter of a share
    ws.excess += most - n / ws.count;
    if (kStepsAValue * ws.excess < ws.cut_steps + kStepsACut) return;
    std::int32_t cuts[kMostIntervals];
    ws.cut_steps = 0;
    if (CutsAt(ws, Pick(ws, xs, n), cuts, ws.most_cut_depth)) SetCuts(ws, cuts);
    ws.excess = 0;
}

void JoinWriters(Writers& ws) {
    ws.quit.store(true, std::memory_order_release);
    ws.round.fetch_add(1, std::memory_order_release);
    ws.round.notify_all();
    for (unsigned i = 1; i < ws.count; ++i) (void)pthread_join(ws.w[i].thread, nullptr);
}

}  // namespace

bool StartWriters(Writers& ws, TREE** root, const std::int32_t* xs, std::size_t n, const CountingState& main,
                  const ValueSample& sample) {
    if (ws.tried || ws.wanted < 2 || main.nodes < ws.from || *root == nullptr) return false;
    ws.tried = true;
    ws.root = root;
    ws.count = std::min(ws.wanted, kMostWriters);
    const int cut = FindCuts(ws, xs, n, sample, ws.cuts);
    if (cut != 0) {
        ws.count = 0;
        // A tree whose few values fall on too few nodes, or lie too deep,
        // may yet grow apart: tried again at four times the nodes.
        if (cut == 2) {
            ws.tried = false;
            ws.from = main.nodes * 4;
        }
        return false;
    }
    ws.on = true;
    return true;
}

namespace {

// Equips the writers and starts their threads, at the first chunk that
// spans two intervals: input that stays within one (sorted input above
// all) never has them. False, with none running, when fewer than two can
// be had.
bool RunWriters(Writers& ws, const std::int32_t* xs, std::size_t n, const CountingState& main,
                const ValueSample& sample) {
    ws.nodes_before = main.nodes;  // each writer starts from this count
    const unsigned wanted = ws.count;
    unsigned equipped = 0;
    while (equipped < wanted && EquipWriter(ws.w[equipped], ws, equipped, sample)) ++equipped;
    if (equipped < wanted) {
        ReleaseWriter(ws.w[equipped]);  // the one that failed
        ws.count = equipped;
        if (equipped < 2 || FindCuts(ws, xs, n, sample, ws.cuts) != 0) {
            for (unsigned i = 0; i < equipped; ++i) ReleaseWriter(ws.w[i]);
            ws.count = 0;
            return false;
        }
    }
    for (unsigned i = 0; i < Intervals(ws); ++i) {
        Interval& iv = ws.iv[i];
        iv.state = CountingState{};
        iv.state.nodes = main.nodes;
        iv.state.counted = main.counted;
        iv.n = 0;
        iv.taken.store(0, std::memory_order_relaxed);
        // Its part of its share's table, whichever writer counts it.
        const auto narrower = static_cast<unsigned>(std::countr_zero(ws.per));
        StartOwnKnownNodes(iv.state.known, ws.w[i / ws.per].known + i % ws.per, narrower);
    }
    SetCuts(ws, ws.cuts);
    unsigned started = 1;
    while (started < ws.count && StartThread(&ws.w[started].thread, WriterMain, &ws.w[started])) ++started;
    if (started < ws.count) {  // the cut was for more: one thread counts on
        const unsigned cut_for = ws.count;
        ws.count = started;
        JoinWriters(ws);
        for (unsigned i = 0; i < cut_for; ++i) ReleaseWriter(ws.w[i]);
        ws.count = 0;
        return false;
    }
    ws.running = true;
    return true;
}

// Whether no cut lies in (low, high]: the values between low and high are
// one interval's.
bool OneInterval(const Writers& ws, std::int32_t low, std::int32_t high) {
    for (unsigned i = 1; i < Intervals(ws); ++i)
        if (low < ws.cuts[i] && ws.cuts[i] <= high) return false;
    return true;
}

}  // namespace

InsertManyResult CountOnWriters(Writers& ws, const std::int32_t* xs, std::size_t n, CountingState& main,
                                ValueSample* sample) {
    if (n == 0) return {0, Counted::yes, 0};
    // A chunk within one writer's interval, a sorted run above all, is
    // counted on the counting thread with its helpers, as that writer would
    // count it: the writers wait between chunks, so the interval still has
    // one writer at a time.
    const auto [low, high] = std::minmax_element(xs, xs + n);
    if (OneInterval(ws, *low, *high)) return InsertMany(ws.root, xs, n, &main);
    if (!ws.running && (sample == nullptr || !RunWriters(ws, xs, n, main, *sample))) {
        ws.on = false;
        return InsertMany(ws.root, xs, n, &main);
    }
    ws.xs = xs;
    ws.n = n;
    ws.pending.store(Intervals(ws), std::memory_order_relaxed);
    const std::uint64_t round = ws.round.fetch_add(1, std::memory_order_release) + 1;
    ws.round.notify_all();
    CountRound(ws.w[0], round);
    if (ws.pending.load(std::memory_order_acquire) != 0) FaultInOwnHeapAhead();
    for (unsigned p = ws.pending.load(std::memory_order_acquire); p != 0;
         p = ws.pending.load(std::memory_order_acquire))
        ws.pending.wait(p, std::memory_order_acquire);
    bool failed = false;
    std::uint64_t visits = 0;
    for (unsigned i = 0; i < Intervals(ws); ++i) {
        failed = failed || ws.iv[i].done.why != Counted::yes;
        visits += ws.iv[i].done.visits;
    }
    if (!failed) {
        Rebalance(ws, xs, n);
        return {n, Counted::yes, visits};
    }
    // Where the first failure in input order lies only one thread's
    // counting tells: the round goes back to the tree as it was before it,
    // and main counts it alone.
    for (unsigned i = 0; i < Intervals(ws); ++i) {
        // A chunk's worth at a time, the last first: each is then the last
        // counted into the tree.
        const Interval& iv = ws.iv[i];
        for (std::size_t end = iv.done.counted; end != 0;) {
            const std::size_t begin = (end - 1) / kChunk * kChunk;
            UncountMany(ws.root, iv.values + begin, end - begin, ws.w[0].own);
            end = begin;
        }
    }
    StopWriters(ws, main, sample);
    return InsertMany(ws.root, xs, n, &main);
}

void StopWriters(Writers& ws, CountingState& main, ValueSample* sample) {
    ws.on = false;
    if (!ws.running) return;
    ws.running = false;
    JoinWriters(ws);
    for (unsigned i = 0; i < Intervals(ws); ++i) main.nodes += ws.iv[i].state.nodes - ws.nodes_before;
    for (unsigned i = 0; i < ws.count; ++i) {
        PartWriter& w = ws.w[i];
        if (sample != nullptr) MergeSample(*sample, *w.sample);
        ReleaseWriter(w);
    }
    ws.count = 0;
}

// Where many values are new, each costs a search deep into the tree and a
// node, and a writer for every thread pays; on two cores, where the writers
// and the threads that read the input share the cores, only where most are.
// Where most values come again, a chunk is counted quickly through the
// tables of known nodes: writers save little beside their rounds' wake-ups
// and take a chunk's scratch and a table each (doc/performance.md), so the
// counting thread counts alone, with its helper.
unsigned WritersThatPay(unsigned threads, const CountingState& main) {
    const bool mostly_new = 2 * main.nodes >= main.counted;
    const bool often_new = 4 * main.nodes >= main.counted;
    if (threads < 2 || !often_new || (threads == 2 && !mostly_new)) return 0;
    return std::min(threads, kMostWriters);
}

