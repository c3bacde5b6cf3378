#include "count/lone_descent.h"

#include "count/descend.h"

namespace {

// Searches under way at once: as many misses as the memory system keeps in
// flight, and no more, so that each node has arrived by the search's turn
// and is still in the nearest cache.
constexpr std::size_t kInFlight = 24;

struct Cursor {
    LoneSearch s;       // where the search stands
    std::int32_t want;  // the value searched for, v[s.i]
};

}  // namespace

std::uint64_t DescendLone(const LoneSearch* s, std::size_t n, const std::int32_t* v, TREE** node,
                          Place* place) {
    std::uint64_t visits = 0;
    Cursor c[kInFlight];
    std::size_t active = 0;
    std::size_t next = 0;
    auto begin = [&](Cursor& x) {
        x = Cursor{s[next], v[s[next].i]};
        ++next;
        __builtin_prefetch(x.s.node);
    };
    while (active < kInFlight && next < n) begin(c[active++]);
    while (active != 0) {
        for (std::size_t k = 0; k < active;) {
            Cursor& x = c[k];
            TREE* const at = x.s.node;
            if (at != nullptr) {
                ++visits;
                const std::int32_t z = at->zn;
                if (x.want != z) {
                    x.s.at = x.want > z ? RightOf(x.s.at, at) : LeftOf(x.s.at, at);
                    x.s.node = *x.s.at.link;
                    __builtin_prefetch(x.s.node);
                    ++k;
                    continue;
                }
            }
            node[x.s.i] = at;
            place[x.s.i] = x.s.at;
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
