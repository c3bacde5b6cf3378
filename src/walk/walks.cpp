#include "walk/walks.h"

#include "sys/memory.h"
#include "tree/value_sample.h"
#include "walk/plan.h"
#include "walk/units.h"
#include "walk/units_on_threads.h"

namespace {

// Units of about this many nodes: large enough that planning and switching
// between walks cost little beside them, small enough that a window of
// them keeps many walks busy.
constexpr std::uint64_t kUnitNodes = 2048;

constexpr std::size_t kUnitsBytes = sizeof(WalkUnit) * kMaxWalkUnits;

// The plan of one walk, in memory of its own while it lasts: the stack may
// be small, and a small tree, walked plainly, never has it. Null when the
// tree is walked plainly: too small to split, too deep to plan, or the
// memory cannot be had.
WalkUnit* Plan(TREE* root, ValueSample& sample, WalkOrder order, std::size_t* n) {
    if (root == nullptr || sample.seen < kWalkSplitFrom) return nullptr;
    auto* const units = static_cast<WalkUnit*>(MapScratch(kUnitsBytes));
    if (units == nullptr) return nullptr;
    if (PlanWalk(root, sample, kUnitNodes, order, units, n)) return units;
    UnmapScratch(units, kUnitsBytes);
    return nullptr;
}

}  // namespace

void Mas(TREE* root, Writer& out, ValueSample& sample, unsigned threads) {
    std::size_t n = 0;
    WalkUnit* const units = Plan(root, sample, WalkOrder::listing, &n);
    if (units == nullptr) return Mas(root, out);
    if (!(threads >= 2 && ListUnitsOnThreads(units, n, out, threads)) && !ListUnits(units, n, out)) Mas(root, out);
    UnmapScratch(units, kUnitsBytes);
}

TREE* MasReleasing(TREE* root, Writer& out, ValueSample& sample, unsigned threads) {
    // On threads, walkers listing side by side are all among nearby values,
    // whose nodes lie in one writer's heap: on glibc's heap their frees
    // waited on each other for its list, and on mimalloc's too the listing
    // was slower when it released (doc/performance.md). The release that
    // follows the listing gives each walker a stretch of values of its own.
    std::size_t n = 0;
    WalkUnit* const release = threads >= 2 ? nullptr : Plan(root, sample, WalkOrder::release, &n);
    if (release == nullptr) {
        Mas(root, out, sample, threads);
        return root;
    }
    // The release's plan first, while the whole tree is there to plan: it
    // gives the order of the nodes alone. Planned the other way round, the
    // same subtrees are whole units and the same nodes are alone.
    std::size_t listed = 0;
    WalkUnit* const units = Plan(root, sample, WalkOrder::listing, &listed);
    const bool released = units != nullptr && listed == n && ListUnits(units, n, out, true);
    if (released) {
        ReleaseNodesAlone(release, n);
    } else {
        Mas(root, out, sample, threads);
    }
    if (units != nullptr) UnmapScratch(units, kUnitsBytes);
    UnmapScratch(release, kUnitsBytes);
    return released ? nullptr : root;
}

TREE* DestroyTreePlus(TREE* root, ValueSample& sample, unsigned threads) {
    std::size_t n = 0;
    WalkUnit* const units = Plan(root, sample, WalkOrder::release, &n);
    if (units == nullptr) return DestroyTreePlus(root);
    if (!(threads >= 2 && ReleaseUnitsOnThreads(units, n, threads)) && !ReleaseUnits(units, n)) {
        (void)DestroyTreePlus(root);
    }
    UnmapScratch(units, kUnitsBytes);
    return nullptr;
}
