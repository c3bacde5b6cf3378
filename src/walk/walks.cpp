#include "walk/walks.h"

#include "tree/value_sample.h"
#include "walk/plan.h"
#include "walk/units.h"
#include "walk/units_on_threads.h"

namespace {

// Units of about this many nodes: large enough that planning and switching
// between walks cost little beside them, small enough that a window of
// them keeps many walks busy.
constexpr std::uint64_t kUnitNodes = 2048;

WalkUnit units[kMaxWalkUnits];  // static: the stack may be small

bool Plan(TREE* root, ValueSample& sample, WalkOrder order, std::size_t* n) {
    return root != nullptr && sample.seen >= kWalkSplitFrom && PlanWalk(root, sample, kUnitNodes, order, units, n);
}

}  // namespace

void Mas(TREE* root, Writer& out, ValueSample& sample, unsigned threads) {
    std::size_t n = 0;
    if (!Plan(root, sample, WalkOrder::listing, &n)) {
        Mas(root, out);
    } else if (threads < 2 || !ListUnitsOnThreads(units, n, out, threads)) {
        ListUnits(units, n, out);
    }
}

TREE* DestroyTreePlus(TREE* root, ValueSample& sample, unsigned threads) {
    std::size_t n = 0;
    if (!Plan(root, sample, WalkOrder::release, &n)) return DestroyTreePlus(root);
    if (threads < 2 || !ReleaseUnitsOnThreads(units, n, threads)) ReleaseUnits(units, n);
    return nullptr;
}
