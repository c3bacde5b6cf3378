#include "group_descent.h"

namespace {

// A group waiting to go on down: the values v[begin..end), all of whose
// paths pass link.
struct Group {
    Place at;
    std::uint32_t begin;
    std::uint32_t end;
};

// The groups waiting at any time hold disjoint, non-empty parts of the
// values, so there are never more of them than values.
constexpr std::size_t kQueue = kInsertManyChunk;
static_assert((kQueue & (kQueue - 1)) == 0, "the queue wraps by mask");
Group queue[kQueue];  // static: the stack may be small

}  // namespace

std::size_t SplitPoint(const std::int32_t* v, std::size_t begin, std::size_t end, std::int32_t z) {
    if (begin == end || v[begin] >= z) return begin;
    if (v[end - 1] < z) return end;
    std::size_t lo = begin;    // v[lo] < z
    std::size_t hi = end - 1;  // v[hi] >= z
    for (std::size_t step = 1; hi - lo > 1; step *= 2) {
        if (step >= hi - lo) break;
        if (v[lo + step] < z) {
            lo += step;
        } else {
            hi = lo + step;
            break;
        }
        if (step >= hi - lo) break;
        if (v[hi - step] >= z) {
            hi -= step;
        } else {
            lo = hi - step;
            break;
        }
    }
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (v[mid] < z) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return hi;
}

std::uint64_t DescendGroup(Place start, const std::int32_t* v, std::size_t n, TREE** node,
                           Place* place) {
    if (n == 0) return 0;
    std::uint64_t visits = 0;
    std::size_t head = 0;
    std::size_t tail = 0;
    auto push = [&](const Group& g) {
        __builtin_prefetch(*g.at.link);
        queue[tail++ & (kQueue - 1)] = g;
    };
    Group g{start, 0, static_cast<std::uint32_t>(n)};
    for (;;) {
        // With nothing else waiting to overlap with, the nodes that the
        // whole group passes the same way are crossed at once.
        if (head == tail) visits += WalkTogether(g.at, v[g.begin], v[g.end - 1]);
        TREE* const at = *g.at.link;
        if (at == nullptr) {
            for (std::uint32_t i = g.begin; i < g.end; ++i) {
                node[i] = nullptr;
                place[i] = g.at;
            }
        } else {
            ++visits;
            const std::int32_t z = at->zn;
            // A group of one, as most are near the leaves, needs no search.
            const std::size_t split =
                g.end - g.begin == 1 ? g.begin + (v[g.begin] < z) : SplitPoint(v, g.begin, g.end, z);
            std::size_t above = split;
            if (split < g.end && v[split] == z) {
                node[split] = at;
                place[split] = g.at;
                above = split + 1;
            }
            const Group left{{&at->left, g.at.lo, z}, g.begin, static_cast<std::uint32_t>(split)};
            const Group right{{&at->right, z, g.at.hi}, static_cast<std::uint32_t>(above), g.end};
            const bool go_left = g.begin < split;
            const bool go_right = above < g.end;
            if (go_left != go_right && head == tail) {
                // The group goes on one way with nothing else waiting: down
                // at once. This is how a long chain is crossed.
                g = go_left ? left : right;
                continue;
            }
            if (go_left) push(left);
            if (go_right) push(right);
        }
        if (head == tail) break;
        g = queue[head++ & (kQueue - 1)];
    }
    return visits;
}
