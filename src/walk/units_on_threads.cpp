#include "walk/units_on_threads.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "sys/memory.h"
#include "sys/threads.h"
#include "walk/side_by_side.h"
#include "walk/units.h"
#include "write/writer.h"

namespace {

using namespace side_by_side;

// A window of units a lot, about 131,072 nodes, half of what a walker
// may hold before its turn: a lot's last walks finish alone, and a longer
// lot has fewer such ends but longer waits for its turn
// (doc/performance.md).
constexpr std::size_t kLotUnits = kWindow;


// At most this many walkers: past it the memory system, not the walkers,
// bounds how fast the tree is walked, and each walker holds buffers.
constexpr unsigned kMostWalkers = 16;

struct Walker;

struct Lots {
    const WalkUnit* units;
    std::size_t n;
    std::size_t count;
    std::size_t held;
    void (*walk)(Walker&);  // ListLots or ReleaseLots
    Writer* out;            // the listing's
    std::atomic<std::size_t> next{0};
    // The release's lots in one stripe a walker: each walker starts on its
    // own, where nodes lie that few other walkers free at the same time
    // (doc/design.md#listing-and-release), and then helps with the others'.
    unsigned stripes = 1;
    std::atomic<std::size_t> stripe_next[kMostWalkers];
    std::size_t stripe_end[kMostWalkers];
    std::mutex lock;
    std::condition_variable turn_moved;
    std::size_t turn = 0;  // the lot whose lines or nodes go next
};

void WaitForTurn(Lots& b, std::size_t lot) {
    std::unique_lock<std::mutex> hold(b.lock);
    b.turn_moved.wait(hold, [&] { return b.turn == lot; });
}

void PassTurn(Lots& b, std::size_t lot) {
    {
        const std::lock_guard<std::mutex> hold(b.lock);
        b.turn = lot + 1;
    }
    b.turn_moved.notify_all();
}

// A walker's own memory: its window of slots, then the lines it holds.
struct Walker {
    Lots* lots;
    void* memory;
    pthread_t thread;
    unsigned index;
};

// Room for either walk's window.
constexpr std::size_t kWindowBytes = kWindow * std::max(sizeof(ListSlot), sizeof(ReleaseSlot));

std::size_t WalkerBytes(std::size_t held) { return kWindowBytes + held * kMaxLine; }

char* HeldArea(const Walker& w) { return static_cast<char*>(w.memory) + kWindowBytes; }

// Takes the next lot until none is left: walk(lot, units, n) walks it
// and has its lines or nodes out by the time it returns; then the turn
// passes on.
template <class WalkLot>
void TakeLots(Lots& b, WalkLot walk) {
    for (;;) {
        const std::size_t lot = b.next.fetch_add(1, std::memory_order_relaxed);
        if (lot >= b.count) return;
        const std::size_t first = lot * kLotUnits;
        walk(lot, b.units + first, std::min(kLotUnits, b.n - first));
        PassTurn(b, lot);
    }
}

void ListLots(Walker& w) {
    Lots& b = *w.lots;
    auto* const slots = static_cast<ListSlot*>(w.memory);
    char* const text = HeldArea(w);
    const std::size_t room = b.held * kMaxLine;
    TakeLots(b, [&](std::size_t lot, const WalkUnit* units, std::size_t n) {
        std::size_t len = 0;
        bool in_turn = false;
        Run(slots, units, n, kDown, ListStep<0>,
            [&](const WalkUnit& unit, const Line* lines, std::size_t k) {
                if (k == 0) return;
                Line alone{};
                if (!unit.whole) {
                    alone = Line{unit.node->zn, unit.node->kol};
                    lines = &alone;
                    k = 1;
                }
                if (!in_turn && room - len < k * kMaxLine) {
                    WaitForTurn(b, lot);
                    PutText(*b.out, text, len);
                    in_turn = true;
                }
                if (in_turn) {
                    for (std::size_t i = 0; i < k; ++i) PutLine(*b.out, lines[i].zn, lines[i].kol);
                    return;
                }
                for (std::size_t i = 0; i < k; ++i)
                    len = static_cast<std::size_t>(FormatLine(text + len, lines[i].zn, lines[i].kol) - text);
            });
        if (!in_turn) {
            WaitForTurn(b, lot);
            PutText(*b.out, text, len);
        }
    });
}

// The walks a releasing walker keeps going. A unit's nodes are read by its
// walk and then released, after the walk is done: the fewer walks side by
// side, the more of those nodes are still at hand in the caches, and the
// more walkers, the fewer walks each needs to keep the memory busy
// (doc/performance.md).
std::size_t ReleaseWindow(unsigned walkers) { return std::max<std::size_t>(8, kWindow / std::max(walkers, 1U)); }

// Releases each whole unit's nodes as its walk hands them over, side by
// side with the other walkers' (the units are disjoint subtrees), a
// finished walk's place taken at once by the next unit of the walker's
// stripe, then of the others'. A node alone is left for
// ReleaseNodesAlone, once every unit below it is gone.
void ReleaseLots(Walker& w) {
    Lots& b = *w.lots;
    auto* const slots = static_cast<ReleaseSlot*>(w.memory);
    unsigned stripe = 0;
    const WalkUnit* at = nullptr;  // the next unit of the lot being walked
    const WalkUnit* end = nullptr;
    auto next = [&]() -> const WalkUnit* {
        for (;;) {
            for (; at != end; ++at)
                if (at->whole) return at++;
            if (stripe == b.stripes) return nullptr;
            const unsigned s = (w.index + stripe) % b.stripes;
            const std::size_t lot = b.stripe_next[s].fetch_add(1, std::memory_order_relaxed);
            if (lot >= b.stripe_end[s]) {
                ++stripe;
                continue;
            }
            const std::size_t first = lot * kLotUnits;
            at = b.units + first;
            end = at + std::min(kLotUnits, b.n - first);
        }
    };
    RunUnordered(slots, ReleaseWindow(b.stripes), kReversed, ReleaseStep, next, ReleaseHeld);
}

void* WalkerMain(void* arg) {
    auto& w = *static_cast<Walker*>(arg);
    w.lots->walk(w);
    return nullptr;
}

// Walks the lots on the calling thread and on as many helpers, up to
// threads - 1, as can be started, each with memory of its own.
bool WalkOnThreads(Lots& b, unsigned threads) {
    const std::size_t bytes = WalkerBytes(b.held);
    Walker walkers[kMostWalkers];
    const auto wanted = static_cast<unsigned>(
        std::min<std::size_t>({threads, kMostWalkers, b.count}));
    b.stripes = wanted;
    for (unsigned s = 0; s < wanted; ++s) {
        b.stripe_next[s].store(b.count * s / wanted, std::memory_order_relaxed);
        b.stripe_end[s] = b.count * (s + 1) / wanted;
    }
    walkers[0] = Walker{&b, MapScratch(bytes), {}, 0};
    if (walkers[0].memory == nullptr) return false;
    unsigned started = 1;
    for (; started < wanted; ++started) {
        Walker& w = walkers[started];
        w = Walker{&b, MapScratch(bytes), {}, started};
        if (w.memory == nullptr) break;
        if (!StartThread(&w.thread, WalkerMain, &w)) {
            UnmapScratch(w.memory, bytes);
            break;
        }
    }
    b.walk(walkers[0]);
    for (unsigned i = 1; i < started; ++i) (void)pthread_join(walkers[i].thread, nullptr);
    for (unsigned i = 0; i < started; ++i) UnmapScratch(walkers[i].memory, bytes);
    return true;
}

// The units' lots walked by walk on threads threads, each walker of the
// listing holding up to held lines.
bool WalkUnitsOnThreads(const WalkUnit* units, std::size_t n, void (*walk)(Walker&), Writer* out, unsigned threads,
                        std::size_t held) {
    Lots b;
    b.units = units;
    b.n = n;
    b.count = (n + kLotUnits - 1) / kLotUnits;
    b.held = std::max<std::size_t>(held, 1);
    b.walk = walk;
    b.out = out;
    return WalkOnThreads(b, threads);
}

}  // namespace

bool ListUnitsOnThreads(const WalkUnit* units, std::size_t n, Writer& out, unsigned threads, std::size_t held) {
    return WalkUnitsOnThreads(units, n, ListLots, &out, threads, held);
}

bool ReleaseUnitsOnThreads(const WalkUnit* units, std::size_t n, unsigned threads) {
    if (!WalkUnitsOnThreads(units, n, ReleaseLots, nullptr, threads, 0)) return false;
    ReleaseNodesAlone(units, n);
    return true;
}
