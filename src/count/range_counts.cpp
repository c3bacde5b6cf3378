#include "count/range_counts.h"

#include <cstring>

#include "count/descend.h"
#include "tree.h"

namespace {

static_assert(kInsertManyChunk < (std::size_t{1} << 16), "a chunk's tally of one value fits in 16 bits");

// Two tables, the values at even positions tallied in one and those at odd
// positions in the other: a value that comes back at once would otherwise
// wait for its own count's store before it could add to it. Static: the
// stack may be small. Every counter is back at zero between calls.
std::uint16_t tally[2][kRangeSpan];
// The distinct values of the chunk, as offsets from the lowest, and their
// nodes.
std::uint32_t offset_of[kInsertManyChunk];
TREE* node_of[kInsertManyChunk];

// Offsets from the lowest value, modulo 2^32: the range may straddle 0 and
// reach either end of int32.
std::uint32_t Offset(std::int32_t v, std::int32_t low) {
    return static_cast<std::uint32_t>(v) - static_cast<std::uint32_t>(low);
}

// Values looked at between checks of the range, so that a chunk of values
// far apart is given up after a block, not after the whole chunk.
constexpr std::size_t kRangeBlock = 2048;

// The lowest and highest of x[0..m), m > 0, widening *low and *high. Cloned
// for AVX2 by the compiler, which picks the clone at load time: eight
// signed minima in one instruction, where SSE2 has none.
__attribute__((target_clones("avx2", "default"))) void Widen(const std::int32_t* x, std::size_t m,
                                                            std::int32_t* low, std::int32_t* high) {
    std::int32_t lo = *low;
    std::int32_t hi = *high;
    for (std::size_t i = 0; i < m; ++i) {
        lo = x[i] < lo ? x[i] : lo;
        hi = x[i] > hi ? x[i] : hi;
    }
    *low = lo;
    *high = hi;
}

void ClearTallies(std::uint32_t span) {
    std::memset(tally[0], 0, span * sizeof tally[0][0]);
    std::memset(tally[1], 0, span * sizeof tally[1][0]);
}

}  // namespace

bool CountByRange(const KnownNodes& known, const std::int32_t* x, std::size_t m) {
    if (known.remembered == 0 || m == 0) return false;
    std::int32_t low = x[0];
    std::int32_t high = x[0];
    for (std::size_t at = 0; at < m; at += kRangeBlock) {
        Widen(x + at, m - at < kRangeBlock ? m - at : kRangeBlock, &low, &high);
        if (Offset(high, low) >= kRangeSpan) return false;
    }
    const std::uint32_t span = Offset(high, low) + 1;

    std::size_t i = 0;
    for (; i + 2 <= m; i += 2) {
        ++tally[0][Offset(x[i], low)];
        ++tally[1][Offset(x[i + 1], low)];
    }
    if (i < m) ++tally[0][Offset(x[i], low)];

    // The order in which the nodes are counted makes no difference: no node
    // is made here, and each count only adds up.
    std::size_t distinct = 0;
    for (std::uint32_t k = 0; k < span; ++k) {
        if ((tally[0][k] | tally[1][k]) == 0) continue;
        TREE* const node = KnownNode(known, static_cast<std::int32_t>(static_cast<std::uint32_t>(low) + k));
        if (node == nullptr) {  // most likely a new value: the searching steps
            ClearTallies(span);
            return false;
        }
        offset_of[distinct] = k;
        node_of[distinct] = node;
        ++distinct;
    }
    for (std::size_t d = 0; d < distinct; ++d) {
        const std::uint32_t k = offset_of[d];
        if (node_of[d]->kol > kMaxCount - (tally[0][k] + tally[1][k])) {
            ClearTallies(span);
            return false;
        }
    }
    for (std::size_t d = 0; d < distinct; ++d) {
        const std::uint32_t k = offset_of[d];
        node_of[d]->kol += tally[0][k] + tally[1][k];
        tally[0][k] = 0;
        tally[1][k] = 0;
    }
    return true;
}
