/*
 * Counts each distinct value of x, in order of first appearance, through a linear-probing hash
 * table that must arrive empty and is emptied before every return. A result of 0 means it gave up,
 * or n was 0.
 */
#include "read/part_tally.h"

namespace {

constexpr unsigned kSlotBits = 14;
static_assert(kTallySlots == std::size_t{1} << kSlotBits);

// Fibonacci hashing: nearby values, the usual case, land far apart.
std::uint32_t SlotOf(std::int32_t v) {
    return (static_cast<std::uint32_t>(v) * 0x9E3779B1u) >> (32 - kSlotBits);
}

std::size_t Emptied(TallyTable& t, std::size_t distinct) {
    // Clears only the slots that were filled.
    for (std::size_t d = 0; d < distinct; ++d) t.slot[t.at[d]] = 0;
    return distinct;
}

}  // namespace

std::size_t TallyPart(const std::int32_t* x, std::size_t n, TallyTable& table, const TallyRoom& out) {
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Gives up early when more than three quarters of the first kTallyLook values were
        // distinct.
        if (i == kTallyLook && 4 * distinct > 3 * kTallyLook) break;
        const std::int32_t v = x[i];
        std::uint32_t s = SlotOf(v);
        std::uint32_t d = table.slot[s];
        while (d != 0 && out.values[d - 1] != v) {
            s = (s + 1) & (kTallySlots - 1);
            d = table.slot[s];
        }
        if (d != 0) {
            ++out.counts[d - 1];
        } else {
            if (distinct == kTallyMost) break;
            out.values[distinct] = v;
            out.counts[distinct] = 1;
            out.first[distinct] = static_cast<std::uint32_t>(i);
            table.at[distinct] = s;
            // Stores the index plus one, because 0 marks an empty slot.
            table.slot[s] = static_cast<std::uint16_t>(++distinct);
        }
        if (i + 1 == n) return Emptied(table, distinct);
    }
    Emptied(table, distinct);
    return 0;
}
