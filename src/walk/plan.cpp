#include "walk/plan.h"

#include <algorithm>

#include "tree/value_sample.h"

namespace {

struct Frame {
    TREE* node;
    std::int64_t lo;  // the subtree's values lie in (lo, hi)
    std::int64_t hi;
    unsigned char stage;
};

}  // namespace

bool PlanWalk(TREE* root, ValueSample& sample, std::uint64_t unit_nodes, WalkOrder order, WalkUnit* units,
              std::size_t* n) {
    std::int32_t* const begin = sample.v;
    std::int32_t* const end = sample.v + sample.n;
    if (!std::is_sorted(begin, end)) std::sort(begin, end);  // the listing's plan sorts; the release's finds it so
    // The nodes of a subtree, as the sample tells them.
    auto about = [&](std::int64_t lo, std::int64_t hi) {
        const std::int32_t* from = lo < kBelow + 1 ? begin : std::upper_bound(begin, end, static_cast<std::int32_t>(lo));
        const std::int32_t* to = hi > kAbove - 1 ? end : std::lower_bound(begin, end, static_cast<std::int32_t>(hi));
        return static_cast<std::uint64_t>(to > from ? to - from : 0) << sample.shift;
    };
    // On the stack (8 KiB), not among the statics, for the reason the
    // sample is sorted in place (walk/plan.h).
    Frame stack[kMaxPlanDepth];
    std::size_t count = 0;
    std::size_t depth = 0;
    auto emit = [&](TREE* node, bool whole) {
        if (count == kMaxWalkUnits) return false;
        units[count++] = WalkUnit{node, whole};
        return true;
    };
    auto push = [&](TREE* node, std::int64_t lo, std::int64_t hi) {
        if (depth == kMaxPlanDepth) return false;
        stack[depth++] = Frame{node, lo, hi, 0};
        return true;
    };
    push(root, kBelow, kAbove);
    while (depth > 0) {
        Frame& f = stack[depth - 1];
        TREE* const t = f.node;
        if (f.stage == 0) {
            if (t == nullptr) {
                --depth;
            } else if (about(f.lo, f.hi) <= unit_nodes) {
                if (!emit(t, true)) return false;
                --depth;
            } else if (order == WalkOrder::listing) {
                f.stage = 1;
                if (!push(t->left, f.lo, t->zn)) return false;
            } else {
                f.stage = 1;
                if (!push(t->right, t->zn, f.hi)) return false;
            }
        } else if (order == WalkOrder::listing) {
            // The node after its left subtree; its right subtree takes the
            // frame's place, so that only left turns deepen the stack.
            if (!emit(t, false)) return false;
            f = Frame{t->right, t->zn, f.hi, 0};
        } else if (f.stage == 1) {
            f.stage = 2;
            if (!push(t->left, f.lo, t->zn)) return false;
        } else {
            if (!emit(t, false)) return false;
            --depth;
        }
    }
    *n = count;
    return true;
}
