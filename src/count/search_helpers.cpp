#include "count/search_helpers.h"

#include <algorithm>

#include "sys/threads.h"

namespace {

// Count and flag share one atomic word, so whoever sees the flag also sees the final count.
constexpr std::uint32_t kClosed = std::uint32_t{1} << 31;

// How many of the round's searches are set, once at least want are or all
// of them are.
std::size_t AwaitPublished(SearchHelpers& h, std::size_t want) {
    for (;;) {
        const std::uint32_t p = h.published.load(std::memory_order_acquire);
        if ((p & kClosed) != 0 || p >= want) return p & ~kClosed;
        // Returns at once if published no longer equals p, so a store made since the load is not
        // slept through.
        h.published.wait(p, std::memory_order_acquire);
    }
}

// Takes shares of the round's searches until none is left; returns the
// nodes they visited. Only published entries are read; every other field
// read here was set before the round was handed out.
std::uint64_t TakeSearches(SearchHelpers& h) {
    std::uint64_t visits = 0;
    for (;;) {
        const std::size_t from = h.next.fetch_add(kSearchShare, std::memory_order_relaxed);
        const std::size_t ready = AwaitPublished(h, from + kSearchShare);
        if (from >= ready) return visits;
        visits += DescendLone(h.s + from, std::min(kSearchShare, ready - from), h.v, h.node, h.place);
    }
}

// The first helper also takes the jobs handed over beside the counting
// thread (StartBeside); it waits on a condition variable of its own, so that
// a job wakes it alone, however many helpers there are.
void* HelperMain(void* arg) {
    const SearchHelper& me = *static_cast<SearchHelper*>(arg);
    SearchHelpers& h = *me.helpers;
    const bool first = me.index == 0;
    std::condition_variable& wake = first ? h.first_work : h.work;
    std::uint64_t seen = 0;
    std::uint64_t jobs_seen = 0;
    for (;;) {
        void (*job)(void*) = nullptr;
        void* job_arg = nullptr;
        {
            std::unique_lock<std::mutex> hold(h.lock);
            // Comparing counters, not relying on the wake-up itself, lets a helper that starts or
            // waits late still find its work.
            wake.wait(hold, [&] { return h.quit || h.round != seen || (first && h.jobs != jobs_seen); });
            if (h.quit) return nullptr;
            if (first && h.jobs != jobs_seen) {
                jobs_seen = h.jobs;
                job = h.job;
                job_arg = h.job_arg;
            } else {
                seen = h.round;
            }
        }
        std::uint64_t visits = 0;
        if (job != nullptr) {
            job(job_arg);
        } else {
            visits = TakeSearches(h);
        }
        bool last = false;
        {
            const std::lock_guard<std::mutex> hold(h.lock);
            h.visits += visits;
            last = --h.pending == 0;
        }
        if (last) h.finished.notify_one();
    }
}

void StartHelpers(SearchHelpers& h) {
    h.tried = true;
    const unsigned wanted = std::min(h.wanted, kMostSearchHelpers);
    for (unsigned i = 0; i < wanted; ++i) {
        SearchHelper& t = h.threads[i];
        t.helpers = &h;
        t.index = i;
        if (!StartThread(&t.thread, HelperMain, &t)) break;
        h.running = i + 1;
    }
}

}  // namespace

bool OpenRound(SearchHelpers* h, const LoneSearch* s, const std::int32_t* v, TREE** node, Place* place) {
    if (h == nullptr || h->wanted == 0) return false;
    if (!h->tried) StartHelpers(*h);
    if (h->running == 0) return false;
    {
        const std::lock_guard<std::mutex> hold(h->lock);
        h->s = s;
        h->v = v;
        h->node = node;
        h->place = place;
        h->next.store(0, std::memory_order_relaxed);
        h->published.store(0, std::memory_order_relaxed);
        h->visits = 0;
        // Every helper must check in, even one that finds no block left, so none still reads these
        // fields when the next round resets them.
        h->pending = h->running;
        ++h->round;
    }
    h->work.notify_all();
    h->first_work.notify_one();
    return true;
}

void PublishSearches(SearchHelpers& h, std::size_t n) {
    // Release pairs with the acquire in AwaitPublished: the entries below n must be written before
    // this call.
    h.published.store(static_cast<std::uint32_t>(n), std::memory_order_release);
    h.published.notify_all();
}

std::uint64_t CloseRound(SearchHelpers& h, std::size_t n) {
    h.published.store(static_cast<std::uint32_t>(n) | kClosed, std::memory_order_release);
    h.published.notify_all();
    if (h.meanwhile != nullptr) h.meanwhile();
    const std::uint64_t visits = TakeSearches(h);
    std::unique_lock<std::mutex> hold(h.lock);
    h.finished.wait(hold, [&] { return h.pending == 0; });
    return visits + h.visits;
}

bool StartBeside(SearchHelpers* h, void (*job)(void*), void* arg) {
    // Unlike OpenRound, this starts no threads; it returns false until a round has started them.
    if (h == nullptr || h->running == 0) return false;
    {
        const std::lock_guard<std::mutex> hold(h->lock);
        h->job = job;
        h->job_arg = arg;
        h->pending = 1;
        ++h->jobs;
    }
    h->first_work.notify_one();
    return true;
}

void AwaitBeside(SearchHelpers& h) {
    std::unique_lock<std::mutex> hold(h.lock);
    h.finished.wait(hold, [&] { return h.pending == 0; });
}

void StopSearchHelpers(SearchHelpers& h) {
    {
        const std::lock_guard<std::mutex> hold(h.lock);
        h.quit = true;
    }
    h.work.notify_all();
    h.first_work.notify_one();
    for (unsigned i = 0; i < h.running; ++i) (void)pthread_join(h.threads[i].thread, nullptr);
    // A second call then joins nothing, and since tried stays set, no helpers start again.
    h.running = 0;
}
