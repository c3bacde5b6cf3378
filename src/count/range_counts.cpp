#include "count/range_counts.h"

#include "count/descend.h"
#include "tree.h"

namespace {

static_assert(kInsertManyChunk < (std::size_t{1} << 16), "a chunk's tally of one value fits in 16 bits");

// Static: the program is single-threaded and its stack may be small. Every
// counter is back at zero between calls.
std::uint16_t tally[kRangeSpan];
// The distinct values of the chunk, in order of first arrival, and their
// nodes.
std::int32_t first_seen[kInsertManyChunk];
TREE* node_of[kInsertManyChunk];

// Offsets from the lowest value, modulo 2^32: the range may straddle 0 and
// reach either end of int32.
std::uint32_t Offset(std::int32_t v, std::int32_t low) {
    return static_cast<std::uint32_t>(v) - static_cast<std::uint32_t>(low);
}

void ClearTallies(std::size_t distinct, std::int32_t low) {
    for (std::size_t k = 0; k < distinct; ++k) tally[Offset(first_seen[k], low)] = 0;
}

}  // namespace

bool CountByRange(const KnownNodes& known, const std::int32_t* x, std::size_t m) {
    if (known.remembered == 0 || m == 0) return false;
    std::int32_t low = x[0];
    std::int32_t high = x[0];
    for (std::size_t i = 1; i < m; ++i) {
        low = x[i] < low ? x[i] : low;
        high = x[i] > high ? x[i] : high;
    }
    if (Offset(high, low) >= kRangeSpan) return false;

    std::size_t distinct = 0;
    for (std::size_t i = 0; i < m; ++i) {
        if (tally[Offset(x[i], low)]++ != 0) continue;
        TREE* const node = KnownNode(known, x[i]);
        first_seen[distinct] = x[i];
        node_of[distinct] = node;
        ++distinct;
        if (node == nullptr) {  // most likely a new value: the searching steps
            ClearTallies(distinct, low);
            return false;
        }
    }
    for (std::size_t k = 0; k < distinct; ++k) {
        if (node_of[k]->kol > kMaxCount - tally[Offset(first_seen[k], low)]) {
            ClearTallies(distinct, low);
            return false;
        }
    }
    for (std::size_t k = 0; k < distinct; ++k) {
        std::uint16_t& t = tally[Offset(first_seen[k], low)];
        node_of[k]->kol += t;
        t = 0;
    }
    return true;
}
