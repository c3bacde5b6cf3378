#include "count/writers.h"

#include <algorithm>
#include <limits>

#include "count/known_nodes.h"
#include "sys/memory.h"
#include "sys/threads.h"
#include "tree/chunk.h"
#include "tree/value_sample.h"

namespace {

// A writer's own memory besides its scratch and its table.
struct WriterRoom {
    std::int32_t values[kChunk];
    ValueSample sample;
};

// Takes the writer's values out of the round's chunk, in input order, and
// counts them.
void CountPart(PartWriter& w) {
    const Writers& ws = *w.all;
    const auto low = static_cast<std::uint32_t>(w.low);
    const std::uint32_t span = static_cast<std::uint32_t>(w.high) - low;
    std::size_t k = 0;
    for (std::size_t i = 0; i < ws.n; ++i) {
        const std::int32_t v = ws.xs[i];
        w.values[k] = v;
        k += static_cast<std::uint32_t>(v) - low <= span ? 1 : 0;
    }
    w.n = k;
    if (w.index != 0) AdviseHugePagesOfThreadHeap();  // the first writer's heap is the program's
    w.done = k == 0 ? InsertManyResult{0, Counted::yes, 0} : InsertMany(ws.root, w.values, k, &w.state);
}

void* WriterMain(void* arg) {
    PartWriter& w = *static_cast<PartWriter*>(arg);
    Writers& ws = *w.all;
    std::uint64_t seen = 0;
    for (;;) {
        ws.round.wait(seen, std::memory_order_acquire);
        if (ws.quit.load(std::memory_order_acquire)) return nullptr;
        seen = ws.round.load(std::memory_order_acquire);
        CountPart(w);
        if (ws.pending.fetch_sub(1, std::memory_order_acq_rel) == 1) ws.pending.notify_one();
    }
}

// Gives a writer its memory; false when some cannot be had.
bool EquipWriter(PartWriter& w, Writers& ws, unsigned index, const CountingState& main,
                 const ValueSample& sample) {
    w = PartWriter{};
    w.all = &ws;
    w.index = index;
    auto* const room = static_cast<WriterRoom*>(MapTable(sizeof(WriterRoom)));
    w.known = static_cast<KnownSlot*>(MapScratch(kKnownTableBytes));
    if (room != nullptr) {
        w.values = room->values;
        w.sample = &room->sample;
        w.sample->shift = sample.shift;
    }
    w.state.nodes = main.nodes;
    w.state.counted = main.counted;
    w.state.sample = w.sample;
    if (w.known != nullptr) StartOwnKnownNodes(w.state.known, w.known);
    return room != nullptr && w.known != nullptr && MapOwnScratch(w.state);
}

void ReleaseWriter(PartWriter& w) {
    ReleaseOwnScratch(w.state);
    if (w.known != nullptr) UnmapScratch(w.known, kKnownTableBytes);
    if (w.values != nullptr) UnmapScratch(w.values, sizeof(WriterRoom));
    w.known = nullptr;
    w.values = nullptr;
    w.sample = nullptr;
}

// The value of the last node on v's path: v's own, or, when v has none, a
// node's next to where v's would go.
std::int32_t NodeNear(const TREE* n, std::int32_t v) {
    std::int32_t last = n->zn;
    for (; n != nullptr && n->zn != v; n = v < n->zn ? n->left : n->right) last = n->zn;
    return n != nullptr ? v : last;
}

// Cuts the values into ws.count intervals at values of the tree's nodes:
// where the chunk about to be counted, xs[0..n), puts as many values
// between each two, each cut moved to the value of a node near it; or,
// where that makes two cuts one (a few values that come again and again),
// where the sample of the nodes' values (tree/value_sample.h) puts as many
// of them. False when the sample has too few. The first writer's sample,
// still empty, is the room to sort in.
bool Cut(Writers& ws, const std::int32_t* xs, std::size_t n, const ValueSample& sample) {
    std::int32_t* const sorted = ws.w[0].sample->v;
    const auto cut_at = [&](std::size_t k) {
        std::sort(sorted, sorted + k);
        std::int32_t last = std::numeric_limits<std::int32_t>::min();
        for (unsigned i = 1; i < ws.count; ++i) {
            const std::int32_t cut = NodeNear(*ws.root, sorted[i * k / ws.count]);
            if (cut <= last) return false;
            ws.w[i].low = cut;
            ws.w[i - 1].high = cut - 1;
            last = cut;
        }
        return true;
    };
    ws.w[0].low = std::numeric_limits<std::int32_t>::min();
    ws.w[ws.count - 1].high = std::numeric_limits<std::int32_t>::max();
    static_assert(kChunk <= kSampleCapacity);
    std::copy(xs, xs + n, sorted);
    if (n >= 4 * std::size_t{ws.count} && cut_at(n)) return true;
    if (sample.n < 4 * std::size_t{ws.count}) return false;
    std::copy(sample.v, sample.v + sample.n, sorted);
    return cut_at(sample.n);
}

// Whether every cut value's node lies within ws.most_cut_depth of the root.
bool CutsNearTheTop(const Writers& ws) {
    for (unsigned i = 1; i < ws.count; ++i) {
        const std::int32_t v = ws.w[i].low;
        const TREE* n = *ws.root;
        unsigned depth = 0;
        while (n != nullptr && n->zn != v && ++depth <= ws.most_cut_depth) n = v < n->zn ? n->left : n->right;
        if (depth > ws.most_cut_depth) return false;
    }
    return true;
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
    ws.nodes_before = main.nodes;
    const unsigned wanted = std::min(ws.wanted, kMostWriters);
    unsigned equipped = 0;
    while (equipped < wanted && EquipWriter(ws.w[equipped], ws, equipped, main, sample)) ++equipped;
    if (equipped < wanted) ReleaseWriter(ws.w[equipped]);  // the one that failed
    // The cut needs every writer's interval before any starts.
    ws.count = equipped;
    const bool cut = ws.count >= 2 && Cut(ws, xs, n, sample);
    if (!cut || !CutsNearTheTop(ws)) {
        for (unsigned i = 0; i < equipped; ++i) ReleaseWriter(ws.w[i]);
        ws.count = 0;
        // A top that is a chain may yet grow a wider tree below it: tried
        // again at four times the nodes.
        if (cut) {
            ws.tried = false;
            ws.from = main.nodes * 4;
        }
        return false;
    }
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
    ws.on = true;
    return true;
}

InsertManyResult CountOnWriters(Writers& ws, const std::int32_t* xs, std::size_t n, CountingState& main,
                                ValueSample* sample) {
    if (n == 0) return {0, Counted::yes, 0};
    // A chunk within one writer's interval, a sorted run above all, is
    // counted on the counting thread with its helpers, as that writer would
    // count it: the writers wait between chunks, so the interval still has
    // one writer at a time.
    const auto [low, high] = std::minmax_element(xs, xs + n);
    unsigned first = 0;
    while (first + 1 < ws.count && *low > ws.w[first].high) ++first;
    if (*high <= ws.w[first].high) return InsertMany(ws.root, xs, n, &main);
    ws.xs = xs;
    ws.n = n;
    ws.pending.store(ws.count - 1, std::memory_order_relaxed);
    ws.round.fetch_add(1, std::memory_order_release);
    ws.round.notify_all();
    CountPart(ws.w[0]);
    for (unsigned p = ws.pending.load(std::memory_order_acquire); p != 0;
         p = ws.pending.load(std::memory_order_acquire))
        ws.pending.wait(p, std::memory_order_acquire);
    bool failed = false;
    std::uint64_t visits = 0;
    for (unsigned i = 0; i < ws.count; ++i) {
        failed = failed || ws.w[i].done.why != Counted::yes;
        visits += ws.w[i].done.visits;
    }
    if (!failed) return {n, Counted::yes, visits};
    // Where the first failure in input order lies only one thread's
    // counting tells: the chunk goes back to the tree as it was before it,
    // and main counts it alone.
    for (unsigned i = 0; i < ws.count; ++i) UncountMany(ws.root, ws.w[i].values, ws.w[i].done.counted, ws.w[i].state);
    StopWriters(ws, main, sample);
    return InsertMany(ws.root, xs, n, &main);
}

void StopWriters(Writers& ws, CountingState& main, ValueSample* sample) {
    if (!ws.on) return;
    ws.on = false;
    JoinWriters(ws);
    for (unsigned i = 0; i < ws.count; ++i) {
        PartWriter& w = ws.w[i];
        if (sample != nullptr) MergeSample(*sample, *w.sample);
        main.nodes += w.state.nodes - ws.nodes_before;
        ReleaseWriter(w);
    }
    ws.count = 0;
}
