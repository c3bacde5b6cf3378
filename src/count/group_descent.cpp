#include "count/group_descent.h"

#include <algorithm>
#include <cstdint>

#include "count/search_helpers.h"

namespace {

// How many groups ahead of the one being looked at its node is prefetched:
// enough to keep many misses in flight, few enough that what arrives is
// still in the nearest caches when its turn comes.
constexpr std::size_t kAhead = 16;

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

std::uint64_t DescendGroup(DescentScratch& room, Place start, const std::int32_t* v, std::size_t n, TREE** node,
                           Place* place, SearchHelpers* helpers) {
    if (n == 0) return 0;
    Group* const queue = room.queue;
    LoneSearch* const lone = room.lone;
    std::uint64_t visits = 0;
    std::size_t head = 0;
    std::size_t tail = 0;
    std::size_t lones = 0;
    // Once there are enough lone searches to share, the helpers take them
    // as they come, while the groups go on down.
    bool shared = false;
    std::size_t hand_out_at = helpers != nullptr ? std::max<std::size_t>(helpers->share_from, 1) : SIZE_MAX;
    auto hand_out = [&] {
        if (!shared) shared = OpenRound(helpers, lone, v, node, place);
        if (!shared) {
            hand_out_at = SIZE_MAX;
            return;
        }
        PublishSearches(*helpers, lones);
        hand_out_at = lones + kSearchShare;
    };
    // A group of one goes on with the other lone searches. Each other
    // group's node is prefetched kAhead groups before its turn: when it is
    // queued if its turn is that near, else when the group kAhead before it
    // is taken.
    auto push = [&](const Group& g) {
        if (g.end - g.begin == 1) {
            lone[lones++] = LoneSearch{g.at, g.node, g.begin};
            if (lones == hand_out_at) hand_out();
            return;
        }
        if (tail - head < kAhead) __builtin_prefetch(g.node);
        queue[tail++ & (kGroupQueue - 1)] = g;
    };
    push(Group{start, *start.link, 0, static_cast<std::uint32_t>(n)});
    while (head != tail) {
        if (tail - head > kAhead) __builtin_prefetch(queue[(head + kAhead) & (kGroupQueue - 1)].node);
        Group g = queue[head++ & (kGroupQueue - 1)];
        if (head == tail) {
            // With nothing else waiting to overlap with, the nodes that the
            // whole group passes the same way are crossed at once: this is
            // how a long chain is crossed.
            visits += WalkTogether(g.at, v[g.begin], v[g.end - 1]);
            g.node = *g.at.link;
        }
        TREE* const at = g.node;
        if (at == nullptr) {
            for (std::uint32_t i = g.begin; i < g.end; ++i) {
                node[i] = nullptr;
                place[i] = g.at;
            }
            continue;
        }
        ++visits;
        const std::int32_t z = at->zn;
        const std::size_t split = SplitPoint(v, g.begin, g.end, z);
        std::size_t above = split;
        if (split < g.end && v[split] == z) {
            node[split] = at;
            place[split] = g.at;
            above = split + 1;
        }
        if (g.begin < split) push(Group{LeftOf(g.at, at), at->left, g.begin, static_cast<std::uint32_t>(split)});
        if (above < g.end) push(Group{RightOf(g.at, at), at->right, static_cast<std::uint32_t>(above), g.end});
    }
    return visits + (shared ? CloseRound(*helpers, lones) : DescendLone(lone, lones, v, node, place));
}
