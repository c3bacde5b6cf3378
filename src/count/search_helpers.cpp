#include "count/search_helpers.h"

#include <algorithm>

namespace {

// The helpers' stacks: DescendLone needs little, the sanitizers more.
constexpr std::size_t kHelperStack = std::size_t{1} << 20;

void* HelperMain(void* arg) {
    const SearchHelper& me = *static_cast<SearchHelper*>(arg);
    SearchHelpers& h = *me.helpers;
    std::uint64_t seen = 0;
    for (;;) {
        SearchShare share{};
        const std::int32_t* v = nullptr;
        TREE** node = nullptr;
        Place* place = nullptr;
        {
            std::unique_lock<std::mutex> hold(h.lock);
            h.work.wait(hold, [&] { return h.quit || h.round != seen; });
            if (h.quit) return nullptr;
            seen = h.round;
            share = h.shares[me.index];
            v = h.v;
            node = h.node;
            place = h.place;
        }
        share.visits = DescendLone(share.s, share.n, v, node, place);
        bool last = false;
        {
            const std::lock_guard<std::mutex> hold(h.lock);
            h.shares[me.index].visits = share.visits;
            last = --h.pending == 0;
        }
        if (last) h.finished.notify_one();
    }
}

void StartHelpers(SearchHelpers& h) {
    h.tried = true;
    const unsigned wanted = std::min(h.wanted, kMostSearchHelpers);
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    if (pthread_attr_setstacksize(&attr, kHelperStack) == 0) {
        for (unsigned i = 0; i < wanted; ++i) {
            SearchHelper& t = h.threads[i];
            t.helpers = &h;
            t.index = i;
            if (pthread_create(&t.thread, &attr, HelperMain, &t) != 0) break;
            h.running = i + 1;
        }
    }
    (void)pthread_attr_destroy(&attr);
}

}  // namespace

std::uint64_t DescendLoneShared(SearchHelpers* h, const LoneSearch* s, std::size_t n, const std::int32_t* v,
                                TREE** node, Place* place) {
    if (h == nullptr || h->wanted == 0 || n < h->share_from) return DescendLone(s, n, v, node, place);
    if (!h->tried) StartHelpers(*h);
    if (h->running == 0) return DescendLone(s, n, v, node, place);
    // Equal shares; the counting thread takes the first.
    const std::size_t parts = h->running + 1;
    const std::size_t own = n / parts;
    {
        const std::lock_guard<std::mutex> hold(h->lock);
        std::size_t from = own;
        for (unsigned i = 0; i < h->running; ++i) {
            const std::size_t size = (n - own) / h->running + (i < (n - own) % h->running ? 1 : 0);
            h->shares[i] = SearchShare{s + from, size, 0};
            from += size;
        }
        h->v = v;
        h->node = node;
        h->place = place;
        h->pending = h->running;
        ++h->round;
    }
    h->work.notify_all();
    std::uint64_t visits = DescendLone(s, own, v, node, place);
    std::unique_lock<std::mutex> hold(h->lock);
    h->finished.wait(hold, [&] { return h->pending == 0; });
    for (unsigned i = 0; i < h->running; ++i) visits += h->shares[i].visits;
    return visits;
}

void StopSearchHelpers(SearchHelpers& h) {
    {
        const std::lock_guard<std::mutex> hold(h.lock);
        h.quit = true;
    }
    h.work.notify_all();
    for (unsigned i = 0; i < h.running; ++i) (void)pthread_join(h.threads[i].thread, nullptr);
    h.running = 0;
}
