// Threads that take a share of a chunk's lone searches (count/lone_descent.h).
// Each search only reads the tree and writes its own value's entries, and
// while the searches run nothing writes the tree: the counting thread hands
// out the shares, runs its own, and waits for the others before it counts.
// A core keeps only so many misses in flight; a second one nearly doubles
// the misses served at once, and at millions of distinct values nearly
// every step of a lone search is a miss.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "count/lone_descent.h"

// At most this many helpers, whatever the thread count. A second core
// nearly doubles the misses served at once; past it, the chunks whose
// searches are shared are those that writers of their own do not count
// (one interval's, or input whose values mostly come again,
// doc/design.md#threads), where every further helper's wake-ups cost more
// than its share saved (doc/performance.md).
inline constexpr unsigned kMostSearchHelpers = 1;

// Fewer lone searches than this are not shared: in a tree small enough to
// leave them few, they are quick, and a handover costs a wake-up.
inline constexpr std::size_t kShareSearchesFrom = 4096;

// The searches of a round are taken this many at a time, by whichever
// thread is free: the counting thread's caches hold the chunk's other
// steps, and its searches run slower than a helper's, so equal shares
// kept the helpers waiting for it.
inline constexpr std::size_t kSearchShare = 1024;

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
    std::condition_variable work;        // a round was handed out, or quit
    std::condition_variable first_work;  // the same, or a job, for the first helper
    std::condition_variable finished;    // the last share of a round, or the job, is done
    std::uint64_t round = 0;             // rounds of searches handed out
    std::uint64_t jobs = 0;              // jobs handed out
    // The round's searches, the values and the entries they fill, as
    // DescendLone takes them, and the next share not yet taken.
    const LoneSearch* s = nullptr;
    const std::int32_t* v = nullptr;
    TREE** node = nullptr;
    Place* place = nullptr;
    std::atomic<std::size_t> next{0};
    // How many of the searches are set, with the top bit once they all
    // are: the counting thread hands them out as it finds them.
    std::atomic<std::uint32_t> published{0};
    unsigned pending = 0;  // helpers not yet done with this round
    bool quit = false;
    // The counting thread's own work while a round's searches run, when
    // not null: it must touch nothing the searches read.
    void (*meanwhile)() = nullptr;
    // The last job handed out (StartBeside), which the first helper runs.
    void (*job)(void*) = nullptr;
    void* job_arg = nullptr;
    std::uint64_t visits = 0;  // the helpers' visits this round
    SearchHelper threads[kMostSearchHelpers];
};

// A round's searches may be handed out while the counting thread still
// finds more: OpenRound starts a round over s, with none of them set yet,
// and returns false, starting nothing, when h (which may be null) has no
// helpers to share with; PublishSearches says that s[0..n) are set, and
// the helpers take shares of them; CloseRound says that s[0..n) are all
// there are, takes shares as well, waits for the helpers and returns the
// nodes visited in all. Meanwhile the counting thread may write only what
// no search reads: node and place entries of values with no search.
bool OpenRound(SearchHelpers* h, const LoneSearch* s, const std::int32_t* v, TREE** node, Place* place);
void PublishSearches(SearchHelpers& h, std::size_t n);
std::uint64_t CloseRound(SearchHelpers& h, std::size_t n);

// Work beside the counting thread's own, between rounds of searches:
// StartBeside hands job(arg) to the first helper, waking no other, and
// returns true, or returns false, starting nothing, when h
// (which may be null) has no helper running; AwaitBeside waits until the job
// is done. In between, the counting thread must not touch what the job reads
// or writes; the job must not touch the tree.
bool StartBeside(SearchHelpers* h, void (*job)(void*), void* arg);
void AwaitBeside(SearchHelpers& h);

// Ends and joins the helpers that were started.
void StopSearchHelpers(SearchHelpers& h);
