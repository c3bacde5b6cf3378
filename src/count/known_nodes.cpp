#include "count/known_nodes.h"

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
    known = KnownNodes{last_generation, kKnownNodeMinBits, 0, 0, 0};
}

void RememberNode(KnownNodes& known, std::int32_t v, TREE* node) {
    ++known.remembered;
    KnownSlot& slot = SlotOf(known, v);
    if (slot.generation != known.generation) ++known.filled;
    slot = KnownSlot{v, known.generation, node};
    // Sixteen slots a node; past the dense bits two, while the table pays
    // its way. The slots filled before are then mostly lost (their values
    // hash elsewhere) and fill again as their values return.
    if (known.bits == kKnownNodeMaxBits) return;
    const std::uint64_t slots = std::uint64_t{1} << known.bits;
    const bool grow = known.bits < kKnownNodeDenseBits ? (known.filled << 4) > slots
                                                       : (known.filled << 1) > slots && (known.found << 2) >= known.filled;
    if (grow) {
        ++known.bits;
        known.filled = 0;
        known.found = 0;
    }
}
