#include "read/part_tally.h"

namespace {

constexpr unsigned kSlotBits = 14;
static_assert(kTallySlots == std::size_t{1} << kSlotBits);

// Fibonacci hashing: nearby values, the usual case, land far apart.
std::uint32_t SlotOf(std::int32_t v) {
    return (static_cast<std::uint32_t>(v) * 0x9E3779B1u) >> (32 - kSlotBits);
}

// Takes the table's tallies out into values and counts, emptying it.
std::size_t Drain(TallyTable& t, std::size_t distinct, const TallyRoom* out) {
    for (std::size_t d = 0; d < distinct; ++d) {
        const std::uint32_t s = t.used[d];
        if (out != nullptr) {
            out->values[d] = t.key[s];
            out->counts[d] = t.count[s];
            out->first[d] = t.first[d];
        }
        t.count[s] = 0;
    }
    return distinct;
}

}  // namespace

std::size_t TallyPart(const std::int32_t* x, std::size_t n, TallyTable& table, const TallyRoom& out) {
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i == kTallyLook && 4 * distinct > 3 * kTallyLook) break;
        const std::int32_t v = x[i];
        std::uint32_t s = SlotOf(v);
        while (table.count[s] != 0 && table.key[s] != v) s = (s + 1) & (kTallySlots - 1);
        if (table.count[s] == 0) {
            if (distinct == kTallyMost) break;
            table.key[s] = v;
            table.first[distinct] = static_cast<std::uint32_t>(i);
            table.used[distinct++] = s;
        }
        ++table.count[s];
        if (i + 1 == n) return Drain(table, distinct, &out);
    }
    Drain(table, distinct, nullptr);
    return 0;
}
