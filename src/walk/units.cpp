/*
 * Feeds planned units to Run, which steps many walks in turn but drains them in plan order; the
 * lambdas here turn drained items into written lines or freed nodes. The slots are mapped for each
 * call, and failure returns before any unit is touched.
 */
#include "walk/units.h"

#include <cstdint>

#include "sys/memory.h"
#include "walk/side_by_side.h"
#include "write/writer.h"

namespace {

using namespace side_by_side;

// The window's slots, in memory of their own for the walk: the stack may be
// small, and a run that never walks in units never has them.
template <class Slot, class Walk>
bool InWindow(Walk walk) {
    // No slot is constructed here: StartWalk sets its state before each walk.
    void* const memory = MapScratch(sizeof(Slot) * kWindow);
    if (memory == nullptr) return false;
    walk(static_cast<Slot*>(memory));
    UnmapScratch(memory, sizeof(Slot) * kWindow);
    return true;
}

}  // namespace

bool ListUnits(const WalkUnit* units, std::size_t n, Writer& out, bool releases) {
    auto list = [&]<class S>(S* slots) {
        Run(slots, units, n, kDown, ListStep<S::kNodesKept>,
            [&](const WalkUnit& unit, const Line* lines, std::size_t k) {
                if (!unit.whole) {
                    // The held item is only a blank placeholder, so the node itself is read.
                    if (k != 0) PutLine(out, unit.node->zn, unit.node->kol);
                    return;
                }
                // These are copies, still good after a releasing walk has freed its nodes.
                for (std::size_t i = 0; i < k; ++i) PutLine(out, lines[i].zn, lines[i].kol);
            });
    };
    return releases ? InWindow<ListReleaseSlot>(list) : InWindow<ListSlot>(list);
}

bool ReleaseUnits(const WalkUnit* units, std::size_t n) {
    return InWindow<ReleaseSlot>([&](ReleaseSlot* slots) {
        Run(slots, units, n, kReversed, ReleaseStep, [](const WalkUnit& unit, TREE* const* nodes, std::size_t k) {
            if (!unit.whole) {
                if (k != 0) ReleaseAlone(unit.node);
                return;
            }
            // While a reversed walk is still reading, k is 0.
            ReleaseHeld(nodes, k);
        });
    });
}

void ReleaseNodesAlone(const WalkUnit* units, std::size_t n) {
    // A whole unit's node is already freed, so it must not be touched.
    for (std::size_t i = 0; i < n; ++i)
        if (!units[i].whole) ReleaseAlone(units[i].node);
}
