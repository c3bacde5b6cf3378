// Counting a batch of values at once, with the result of counting them one
// by one with Insert: the same tree, the same counts, the same order of
// allocation, the same first failure.
//
// A chunk of the batch is counted in three steps:
//  1. Equal values share one search: each distinct value of the chunk is
//     looked for once.
//  2. Those searches walk down the tree as it stands, read-only and side by
//     side, so that the cache misses of different values overlap; each stops
//     at its value's node or at the empty link where the node would go.
//  3. The values are counted in input order from where their searches
//     stopped. Nodes never move and a link only ever goes from null to a
//     node, so a path found in step 2 is still the start of the value's path
//     now; when an earlier value has since filled the empty link, the search
//     simply goes on from there, exactly as Insert would.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "descend.h"
#include "tree.h"

namespace {

// Values counted per chunk (tree.h): the more, the more equal values share a search
// (a value drawn from a thousand is searched once a chunk, not once in
// eight values); the scratch, about 50 bytes a value, stays within L2 for
// the part a chunk touches.
constexpr std::size_t kChunk = kInsertManyChunk;
static_assert(kChunk <= 65536, "distinct values are numbered in 16 bits");

// Values counted per window of steps 2 and 3.
constexpr std::size_t kWindow = 512;

// Searches that walk side by side: enough to keep the core busy while some
// wait for memory, few enough to keep their state in L1.
constexpr std::size_t kLanes = 64;

// The table that finds equal values: open addressing, twice the chunk.
constexpr unsigned kSlotBits = std::bit_width(2 * kChunk - 1);
constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
// A value that finds no place within this many slots gets a search of its
// own; sharing is only a saving, so crafted collisions cost little.
constexpr std::size_t kMaxProbe = 8;

// Places of the last values counted, kept as starting points.
constexpr std::size_t kRecent = 4;

// Scratch for one chunk, in static storage: the program is single-threaded
// and its stack may be small.
struct Scratch {
    std::int32_t key[kSlots];
    std::uint32_t stamp[kSlots];  // a slot is in use when it equals generation
    std::uint16_t first[kSlots];  // the distinct value a slot stands for
    std::uint32_t generation;
    std::int32_t distinct[kChunk];
    Place place[kChunk];          // where each distinct value's search stopped
    std::uint16_t which[kChunk];  // each value's distinct value
    std::uint16_t occurs[kChunk];  // how often each distinct value occurs
    bool found[kChunk];            // its search ended at its node
};
Scratch scratch;

// &node->left or &node->right, chosen by arithmetic: the compiler turns a
// plain ?: into a branch, and which way a search turns is a coin toss that
// the branch predictor loses half the time.
static_assert(offsetof(TREE, right) == offsetof(TREE, left) + sizeof(TREE*));
inline TREE** ChildLink(TREE* node, bool right) {
    char* const base = reinterpret_cast<char*>(node) + offsetof(TREE, left);
    return reinterpret_cast<TREE**>(base + sizeof(TREE*) * static_cast<std::size_t>(right));
}

// Step 1: fills scratch.distinct and scratch.which, numbering the distinct
// values in order of first occurrence; returns how many there are.
std::size_t ShareEqualValues(const std::int32_t* x, std::size_t n) {
    Scratch& s = scratch;
    if (++s.generation == 0) {  // wrapped: old stamps could match again
        std::fill(std::begin(s.stamp), std::end(s.stamp), 0u);
        s.generation = 1;
    }
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t v = x[i];
        // Fibonacci hashing: the top bits of v times 2^32 / phi.
        std::size_t h = (static_cast<std::uint32_t>(v) * 0x9E3779B1u) >> (32 - kSlotBits);
        std::size_t d = kSlots;
        for (std::size_t probe = 0; probe < kMaxProbe; ++probe, h = (h + 1) & (kSlots - 1)) {
            if (s.stamp[h] != s.generation) {
                s.stamp[h] = s.generation;
                s.key[h] = v;
                s.first[h] = static_cast<std::uint16_t>(count);
                break;
            }
            if (s.key[h] == v) {
                d = s.first[h];
                break;
            }
        }
        if (d == kSlots) {
            d = count;
            s.occurs[count] = 0;
            s.distinct[count++] = v;
        }
        s.which[i] = static_cast<std::uint16_t>(d);
        ++s.occurs[d];
    }
    return count;
}

// Step 2 for vals[0..n), n <= kLanes: moves place[i] from where the search
// for vals[i] starts to where it stops.
void Descend(const std::int32_t* vals, std::size_t n, Place* place) {
    // While all the lanes stand at the same node and all turn the same way
    // there, they share one step. Random values part at once; values that
    // all lie beyond a long chain (a sorted run in a tree that grew from
    // one) cross it together, one step a node instead of one a value.
    bool together = true;
    std::int32_t low = vals[0];
    std::int32_t high = vals[0];
    for (std::size_t i = 1; i < n; ++i) {
        together = together && place[i].link == place[0].link;
        low = std::min(low, vals[i]);
        high = std::max(high, vals[i]);
    }
    if (together) {
        WalkTogether(place[0], low, high);
        std::fill(place + 1, place + n, place[0]);
    }
    // The lanes still searching are live[0..alive); one that reaches its
    // node or an empty link drops out, so the rounds go only as deep as the
    // deepest path. Holding each lane's node, not just its link, lets the
    // value and the child be loaded together.
    TREE* node[kLanes];
    std::uint8_t live[kLanes];
    std::size_t alive = 0;
    for (std::size_t i = 0; i < n; ++i) {
        node[i] = *place[i].link;
        if (node[i] != nullptr) live[alive++] = static_cast<std::uint8_t>(i);
    }
    while (alive != 0) {
        for (std::size_t k = 0; k < alive;) {
            const std::size_t i = live[k];
            const std::int32_t z = node[i]->zn;
            const bool right = vals[i] > z;
            TREE** const next = ChildLink(node[i], right);
            if (z == vals[i]) {
                live[k] = live[--alive];
                continue;
            }
            // The bounds by mask as well: lo = z when turning right, else
            // hi = z.
            const std::int64_t to_right = -static_cast<std::int64_t>(right);
            place[i].lo = (z & to_right) | (place[i].lo & ~to_right);
            place[i].hi = (place[i].hi & to_right) | (z & ~to_right);
            place[i].link = next;
            node[i] = *next;
            // Ask for the child now, not when its turn comes round again:
            // a prefetch leaves the pipeline at once, where a load that
            // misses would hold it up while the other lanes wait behind.
            __builtin_prefetch(node[i]);
            if (node[i] == nullptr) {
                live[k] = live[--alive];
                continue;
            }
            ++k;
        }
    }
}

}  // namespace

InsertManyResult InsertMany(TREE** root, const std::int32_t* xs, std::size_t n,
                            Finger* finger) {
    Scratch& s = scratch;
    for (std::size_t start = 0; start < n; start += kChunk) {
        const std::size_t m = std::min(n - start, kChunk);
        const std::int32_t* x = xs + start;

        // A value inside the finger's interval has a path through the
        // finger's node, so its search may start there.
        Finger& f = *finger;
        auto start_of = [&](std::int32_t v) {
            return f.link != nullptr && f.lo < v && v < f.hi ? Place{f.link, f.lo, f.hi}
                                                            : Place{root, kBelow, kAbove};
        };

        const std::size_t distinct = ShareEqualValues(x, m);

        // Steps 2 and 3 go a window at a time, so that the nodes a window's
        // searches stopped at are still in cache when it is counted. The
        // distinct values are numbered in order of first occurrence, so the
        // ones a window meets first are the next few numbers.
        //
        // A value whose search found its node is counted with all its equals
        // at the end of the chunk, in one addition: nothing it does depends
        // on the order. The others make nodes, or go on from a link that an
        // earlier value filled, so they go one at a time in input order. Two
        // things would make the order of the found values matter: a count
        // that would overflow, and a value that cannot be counted (no memory)
        // before which exactly the earlier values must be counted. The first
        // is foreseen when the node is found, and from then on the chunk is
        // counted one value at a time; the second is met by counting the
        // earlier found values one by one before giving up.
        //
        // A value that goes on from a link filled by another value of this
        // chunk would, in a sorted run, walk the whole run counted so far. It
        // starts instead from the lowest of the last few values' nodes that
        // its path is known to pass through: all such places are on the path,
        // and the lower a place, the narrower its interval.
        Place recent[kRecent];
        std::fill(std::begin(recent), std::end(recent), Place{root, kBelow, kAbove});
        recent[0] = start_of(x[0]);
        std::size_t searched = 0;
        bool any_not_found = false;  // among the distinct values searched
        bool one_by_one = false;
        auto count_found_before = [&](std::size_t end) {
            for (std::size_t i = 0; i < end; ++i)
                if (s.found[s.which[i]]) ++(*s.place[s.which[i]].link)->kol;
        };
        for (std::size_t window = 0; window < m; window += kWindow) {
            const std::size_t window_end = std::min(m, window + kWindow);
            std::size_t upto = searched;
            for (std::size_t i = window; i < window_end; ++i) upto = std::max<std::size_t>(upto, s.which[i] + 1u);
            for (std::size_t d = searched; d < upto; ++d) s.place[d] = start_of(s.distinct[d]);
            for (std::size_t d = searched; d < upto; d += kLanes)
                Descend(s.distinct + d, std::min(upto - d, kLanes), s.place + d);
            bool overflow_ahead = false;
            for (std::size_t d = searched; d < upto; ++d) {
                const TREE* node = *s.place[d].link;
                s.found[d] = node != nullptr && node->zn == s.distinct[d];
                any_not_found = any_not_found || !s.found[d];
                if (s.found[d] && node->kol > kMaxCount - s.occurs[d]) overflow_ahead = true;
            }
            searched = upto;
            if (overflow_ahead && !one_by_one) {
                // No value before this window is equal to the one that will
                // overflow, whose first occurrence is in it.
                count_found_before(window);
                one_by_one = true;
            }
            if (any_not_found || one_by_one) {
                for (std::size_t i = window; i < window_end; ++i) {
                    const std::int32_t v = x[i];
                    if (!one_by_one && s.found[s.which[i]]) continue;
                    Place at = s.place[s.which[i]];
                    const TREE* there = *at.link;
                    if (there != nullptr && there->zn != v) {
                        for (const Place& r : recent) {
                            // Each pick narrows at, so this is no simple search.
                            // cppcheck-suppress useStlAlgorithm
                            if (r.lo < v && v < r.hi && at.lo <= r.lo && r.hi <= at.hi) at = r;
                        }
                    }
                    const Counted c = CountFrom(at, v);
                    if (c != Counted::yes) {
                        if (!one_by_one) count_found_before(i);
                        return {start + i, c};
                    }
                    recent[i % kRecent] = at;
                }
            }
            // The window's last value becomes the finger, so that the next
            // window's searches in a sorted run start at the end of this one.
            const std::size_t last = window_end - 1;
            if (s.found[s.which[last]] && !one_by_one) recent[last % kRecent] = s.place[s.which[last]];
            const Place& p = recent[last % kRecent];
            f = Finger{p.link, p.lo, p.hi};
        }
        if (!one_by_one) {
            for (std::size_t d = 0; d < distinct; ++d)
                if (s.found[d]) (*s.place[d].link)->kol += s.occurs[d];
        }
    }
    return {n, Counted::yes};
}
