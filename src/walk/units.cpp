/*
 * Passes a plan's units through one window of slots on the calling thread, printing or deleting
 * the head unit's items as they come. The slots are static, so two listings, or two releases, must
 * not overlap.
 */
#include "walk/units.h"

#include <cstdint>

#include "walk/side_by_side.h"
#include "write/writer.h"

namespace {

using namespace side_by_side;

// Static: the stack may be small.
ListSlot listing_slots[kWindow];
ReleaseSlot release_slots[kWindow];

}  // namespace

void ListUnits(const WalkUnit* units, std::size_t n, Writer& out) {
    Run(listing_slots, units, n, kDown, ListStep, [&](const WalkUnit& unit, const Line* lines, std::size_t k) {
        if (!unit.whole) {
            // Run holds only an empty Line for a lone node, so value and count come from the node.
            if (k != 0) PutLine(out, unit.node->zn, unit.node->kol);
            return;
        }
        for (std::size_t i = 0; i < k; ++i) PutLine(out, lines[i].zn, lines[i].kol);
    });
}

void ReleaseUnits(const WalkUnit* units, std::size_t n) {
    Run(release_slots, units, n, kReversed, ReleaseStep, [](const WalkUnit& unit, TREE* const* nodes, std::size_t k) {
        if (!unit.whole) {
            // Likewise the held pointer is null here; the node comes from the unit.
            if (k != 0) ReleaseAlone(unit.node);
            return;
        }
        ReleaseHeld(nodes, k);
    });
}
