#include "count/range_counts.h"

#include <cstring>

#include "tree/chunk.h"
#include "count/descend.h"
#include "sys/processor.h"
#include "tree/tree.h"

namespace {

static_assert(kChunk < (std::size_t{1} << 16), "a chunk's tally of one value fits in 16 bits");

// Offsets from the lowest value, modulo 2^32: the range may straddle 0 and
// reach either end of int32.
std::uint32_t Offset(std::int32_t v, std::int32_t low) {
    return static_cast<std::uint32_t>(v) - static_cast<std::uint32_t>(low);
}

// Values looked at between checks of the range, so that a chunk of values
// far apart is given up after a stretch, not after the whole chunk.
constexpr std::size_t kRangeStretch = 2048;

// The lowest and highest of x[0..m), m > 0, widening *low and *high.
// Written once and built twice: plain, and for AVX2, which has signed
// minima and maxima eight at a time where SSE2 has none (the loop took 0.34
// ns a value plain and 0.11 for AVX2). Picked by a check of the processor
// rather than by the compiler's target_clones, whose resolver runs before
// ThreadSanitizer's runtime is up and crashes it.
[[gnu::always_inline]] inline void WidenLoop(const std::int32_t* x, std::size_t m, std::int32_t* low,
                                                     std::int32_t* high) {
    std::int32_t lo = *low;
    std::int32_t hi = *high;
    for (std::size_t i = 0; i < m; ++i) {
        lo = x[i] < lo ? x[i] : lo;
        hi = x[i] > hi ? x[i] : hi;
    }
    *low = lo;
    *high = hi;
}

void WidenPlain(const std::int32_t* x, std::size_t m, std::int32_t* low, std::int32_t* high) {
    WidenLoop(x, m, low, high);
}

using WidenFunction = void (*)(const std::int32_t*, std::size_t, std::int32_t*, std::int32_t*);

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] void WidenAvx2(const std::int32_t* x, std::size_t m, std::int32_t* low, std::int32_t* high) {
    WidenLoop(x, m, low, high);
}

WidenFunction BestWiden() { return ProcessorHas("avx2") ? WidenAvx2 : WidenPlain; }
#else
WidenFunction BestWiden() { return WidenPlain; }
#endif

// Where the chunk's tallies are looked for: over the counters of its range
// when that is no longer than the chunk, over its values otherwise, so that
// a short chunk over a wide range costs its length, not the range's.
struct Looking {
    const std::int32_t* x;
    std::int32_t low;
    bool by_range;
    std::size_t steps;
};

// The counter that step j looks at.
std::uint32_t CounterAt(const Looking& l, std::size_t j) {
    return l.by_range ? static_cast<std::uint32_t>(j) : Offset(l.x[j], l.low);
}

// Clears the counters that steps from on look at.
void ClearFrom(const Looking& l, std::size_t from, std::uint16_t (&tally)[2][kRangeSpan]) {
    if (l.by_range) {
        std::memset(tally[0] + from, 0, (l.steps - from) * sizeof tally[0][0]);
        std::memset(tally[1] + from, 0, (l.steps - from) * sizeof tally[1][0]);
        return;
    }
    for (std::size_t j = from; j < l.steps; ++j) {
        const std::uint32_t k = CounterAt(l, j);
        tally[0][k] = 0;
        tally[1][k] = 0;
    }
}

}  // namespace

bool CountByRange(const KnownNodes& known, const std::int32_t* x, std::size_t m, RangeScratch& room) {
    if (known.remembered == 0 || m == 0) return false;
    auto& tally = room.tally;
    TREE** const node_of = room.node_of;
    std::uint16_t* const count_of = room.count_of;
    std::int32_t low = x[0];
    std::int32_t high = x[0];
    static const WidenFunction widen = BestWiden();
    for (std::size_t at = 0; at < m; at += kRangeStretch) {
        widen(x + at, m - at < kRangeStretch ? m - at : kRangeStretch, &low, &high);
        if (Offset(high, low) >= kRangeSpan) return false;
    }

    std::size_t i = 0;
    for (; i + 2 <= m; i += 2) {
        ++tally[0][Offset(x[i], low)];
        ++tally[1][Offset(x[i + 1], low)];
    }
    if (i < m) ++tally[0][Offset(x[i], low)];

    // Each distinct value's tally is taken, and its counters cleared, where
    // it is first met. The order in which the nodes are counted makes no
    // difference: no node is made here, and each count only adds up.
    const std::uint32_t span = Offset(high, low) + 1;
    const Looking l{x, low, span <= m, span <= m ? span : m};
    std::size_t distinct = 0;
    for (std::size_t j = 0; j < l.steps; ++j) {
        const std::uint32_t k = CounterAt(l, j);
        const unsigned t = tally[0][k] + tally[1][k];
        if (t == 0) continue;
        tally[0][k] = 0;
        tally[1][k] = 0;
        TREE* const node = KnownNode(known, static_cast<std::int32_t>(static_cast<std::uint32_t>(low) + k));
        if (node == nullptr) {  // most likely a new value: the searching steps
            ClearFrom(l, j + 1, tally);
            return false;
        }
        node_of[distinct] = node;
        count_of[distinct] = static_cast<std::uint16_t>(t);
        ++distinct;
    }
    for (std::size_t d = 0; d < distinct; ++d)
        if (node_of[d]->kol > kMaxCount - count_of[d]) return false;
    for (std::size_t d = 0; d < distinct; ++d) node_of[d]->kol += count_of[d];
    return true;
}
