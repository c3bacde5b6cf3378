#include "known_nodes.h"

#include "tree.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace {

struct Slot {
    std::int32_t value;
    std::uint32_t generation;  // 0: never used
    TREE* node;
};

constexpr std::size_t kSlots = std::size_t{1} << kKnownNodeMaxBits;
Slot slots[kSlots];
std::uint32_t last_generation = 0;

// Nearby values get nearby slots, so that input over a small range keeps
// only a few pages of the table resident; the high bits folded in spread
// values that differ only there. Values that share a slot, by chance or by
// a crafted input, only lose the shortcut.
std::size_t SlotOf(const KnownNodes& known, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return (u ^ (u >> known.bits)) & ((std::uint32_t{1} << known.bits) - 1);
}

}  // namespace

void StartKnownNodes(KnownNodes& known) {
    if (known.generation != 0) return;
    if (++last_generation == 0) {  // wrapped: old slots could match again
        std::fill(std::begin(slots), std::end(slots), Slot{});
        last_generation = 1;
    }
    known = KnownNodes{last_generation, kKnownNodeMinBits, 0};
}

// A slot found under fewer bits than now is only lost: its value is checked.
TREE* KnownNode(const KnownNodes& known, std::int32_t v) {
    const Slot& s = slots[SlotOf(known, v)];
    return s.value == v && s.generation == known.generation ? s.node : nullptr;
}

void PrefetchKnownNode(const KnownNodes& known, std::int32_t v) {
    __builtin_prefetch(&slots[SlotOf(known, v)]);
}

void RememberNode(KnownNodes& known, TREE* node) {
    // Twice as many slots as nodes remembered, up to the whole table.
    if (known.bits < kKnownNodeMaxBits && (known.remembered >> (known.bits - 1)) != 0) ++known.bits;
    ++known.remembered;
    slots[SlotOf(known, node->zn)] = Slot{node->zn, known.generation, node};
}
