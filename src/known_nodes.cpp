#include "known_nodes.h"

#include <algorithm>
#include <iterator>

KnownSlot known_slots[std::size_t{1} << kKnownNodeMaxBits];

namespace {
std::uint32_t last_generation = 0;
}  // namespace

void StartKnownNodes(KnownNodes& known) {
    if (known.generation != 0) return;
    // cppcheck-suppress knownConditionTrueFalse ; it wraps after 2^32 trees
    if (++last_generation == 0) {  // wrapped: old slots could match again
        std::fill(std::begin(known_slots), std::end(known_slots), KnownSlot{});
        last_generation = 1;
    }
    known = KnownNodes{last_generation, kKnownNodeMinBits, 0};
}

void RememberNode(KnownNodes& known, std::int32_t v, TREE* node) {
    // Twice as many slots as nodes remembered, up to the whole table.
    if (known.bits < kKnownNodeMaxBits && (known.remembered >> (known.bits - 1)) != 0) ++known.bits;
    ++known.remembered;
    SlotOf(known, v) = KnownSlot{v, known.generation, node};
}
