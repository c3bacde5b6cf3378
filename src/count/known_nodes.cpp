#include "count/known_nodes.h"

#include <algorithm>
#include <cstring>

#include "sys/memory.h"

namespace {

constexpr std::size_t kStaticSlots = std::size_t{1} << kKnownNodeStaticBits;
constexpr std::size_t kAllSlots = std::size_t{1} << kKnownNodeMaxBits;

KnownSlot static_slots[kStaticSlots];
std::uint32_t last_generation = 0;
unsigned most_bits = kKnownNodeStaticBits;  // the slots there are: 2^most_bits
bool cannot_map = false;

// Maps the whole table, once, with the static slots' contents where they
// were, so that no tree loses a node it knew; false when it cannot be had,
// then and for the rest of the run, so that a full address space costs one
// failed mapping, not one a node.
bool MapAllSlots() {
    if (most_bits == kKnownNodeMaxBits) return true;
    if (cannot_map) return false;
    auto* const all = static_cast<KnownSlot*>(MapScratch(kAllSlots * sizeof(KnownSlot)));
    cannot_map = all == nullptr;
    if (all == nullptr) return false;
    std::memcpy(all, static_slots, sizeof static_slots);
    known_slots = all;
    most_bits = kKnownNodeMaxBits;
    return true;
}

// Whether the tree's table has room for more bits: a table of its own, or
// the shared one once it is mapped whole. A tree still on the static slots
// moves to the whole table; what it remembered there since the mapping is
// only lost.
bool RoomToGrow(KnownNodes& known) {
    if (known.slots != static_slots) return true;
    if (!MapAllSlots()) return false;
    known.slots = known_slots;
    return true;
}

}  // namespace

KnownSlot* known_slots = static_slots;

void StartKnownNodes(KnownNodes& known) {
    if (known.generation != 0) return;
    // cppcheck-suppress knownConditionTrueFalse ; it wraps after 2^32 trees
    if (++last_generation == 0) {  // wrapped: old slots could match again
        std::fill(known_slots, known_slots + (std::size_t{1} << most_bits), KnownSlot{});
        last_generation = 1;
    }
    known = KnownNodes{last_generation, kKnownNodeMinBits, 0, 0, 0, known_slots, 0};
}

void StartOwnKnownNodes(KnownNodes& known, KnownSlot* table, unsigned narrower) {
    known = KnownNodes{1, kKnownNodeMinBits - narrower, 0, 0, 0, table, narrower};
}

void RememberNode(KnownNodes& known, std::int32_t v, TREE* node) {
    ++known.remembered;
    KnownSlot& slot = SlotOf(known, v);
    if (slot.generation != known.generation) ++known.filled;
    slot = KnownSlot{v, known.generation, node};
    // Sixteen slots a node; past the dense bits two, while the table pays
    // its way. The slots filled before are then mostly lost (their values
    // hash elsewhere) and fill again as their values return.
    if (known.bits == kKnownNodeMaxBits - known.narrower) return;
    const std::uint64_t slots = std::uint64_t{1} << known.bits;
    const bool grow = known.bits < kKnownNodeDenseBits - known.narrower ? (known.filled << 4) > slots
                                                       : (known.filled << 1) > slots && (known.found << 2) >= known.filled;
    if (grow && (known.bits < kKnownNodeStaticBits || RoomToGrow(known))) {
        ++known.bits;
        known.filled = 0;
        known.found = 0;
    }
}
