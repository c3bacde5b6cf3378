// Threads that take a share of a chunk's lone searches (count/lone_descent.h).
// Each search only reads the tree and writes its own value's entries, and
// while the searches run nothing writes the tree: the counting thread hands
// out the shares, runs its own, and waits for the others before it counts.
// A core keeps only so many misses in flight; a second one nearly doubles
// the misses served at once, and at millions of distinct values nearly
// every step of a lone search is a miss.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "count/lone_descent.h"

// At most this many helpers, whatever the thread count: each keeps its own
// misses in flight, and past some number the memory system is the bound.
inline constexpr unsigned kMostSearchHelpers = 15;

// Fewer lone searches than this are not shared: in a tree small enough to
// leave them few, they are quick, and a handover costs a wake-up.
inline constexpr std::size_t kShareSearchesFrom = 4096;

// A helper's part of a round: searches s[0..n), and the nodes it visited.
struct SearchShare {
    const LoneSearch* s;
    std::size_t n;
    std::uint64_t visits;
};

struct SearchHelpers;

struct SearchHelper {
    SearchHelpers* helpers;
    unsigned index;
    pthread_t thread;
};

// The helpers of one counting run. They start at the first chunk worth
// sharing (a run with no large tree starts none) and end with
// StopSearchHelpers, which must be called before this goes.
struct SearchHelpers {
    unsigned wanted = 0;  // helpers to start: the run's threads but one
    std::size_t share_from = kShareSearchesFrom;
    bool tried = false;  // starting them was tried
    unsigned running = 0;
    std::mutex lock;
    std::condition_variable work;      // a round was handed out, or quit
    std::condition_variable finished;  // the last share of a round is done
    std::uint64_t round = 0;
    // The round's values and the entries its searches fill, as DescendLone
    // takes them; the same for every share.
    const std::int32_t* v = nullptr;
    TREE** node = nullptr;
    Place* place = nullptr;
    unsigned pending = 0;  // shares of this round not yet done
    bool quit = false;
    SearchShare shares[kMostSearchHelpers];
    SearchHelper threads[kMostSearchHelpers];
};

// DescendLone(s, n, v, node, place), with a share of the searches taken by
// each helper of h when there are enough of them and h wants helpers; h may
// be null. The same
// entries of node and place are filled, and the same visits counted, as by
// DescendLone alone.
std::uint64_t DescendLoneShared(SearchHelpers* h, const LoneSearch* s, std::size_t n, const std::int32_t* v,
                                TREE** node, Place* place);

// Ends and joins the helpers that were started.
void StopSearchHelpers(SearchHelpers& h);
