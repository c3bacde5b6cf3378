#include "lone_descent.h"

namespace {

// Searches under way at once: as many misses as the memory system keeps in
// flight, and no more, so that each node has arrived by the search's turn
// and is still in the nearest cache.
constexpr std::size_t kInFlight = 24;

struct Cursor {
    TREE** link;
    TREE* at;  // *link
    std::int64_t lo;
    std::int64_t hi;
    std::int32_t want;
    std::uint32_t i;
};

}  // namespace

std::uint64_t DescendLone(const LoneSearch* s, std::size_t n, const std::int32_t* v, TREE** node,
                          Place* place) {
    std::uint64_t visits = 0;
    Cursor c[kInFlight];
    std::size_t active = 0;
    std::size_t next = 0;
    auto begin = [&](Cursor& x) {
        const LoneSearch& l = s[next++];
        x = Cursor{l.at.link, l.node, l.at.lo, l.at.hi, v[l.i], l.i};
        __builtin_prefetch(l.node);
    };
    while (active < kInFlight && next < n) begin(c[active++]);
    while (active != 0) {
        for (std::size_t k = 0; k < active;) {
            Cursor& x = c[k];
            TREE* const at = x.at;
            if (at != nullptr) {
                ++visits;
                const std::int32_t z = at->zn;
                if (x.want != z) {
                    const bool right = x.want > z;
                    x.link = right ? &at->right : &at->left;
                    (right ? x.lo : x.hi) = z;
                    x.at = *x.link;
                    __builtin_prefetch(x.at);
                    ++k;
                    continue;
                }
            }
            node[x.i] = at;
            place[x.i] = Place{x.link, x.lo, x.hi};
            if (next < n) {
                begin(x);
                ++k;
            } else {
                x = c[--active];  // the last one takes this turn
            }
        }
    }
    return visits;
}
