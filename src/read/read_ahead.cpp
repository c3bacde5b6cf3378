#include "read/read_ahead.h"

#include "sys/threads.h"

namespace {

void* ReadInChunks(void* arg) {
    ReadAhead& a = *static_cast<ReadAhead*>(arg);
    for (std::uint64_t k = 0;; ++k) {
        {
            std::unique_lock<std::mutex> hold(a.lock);
            a.changed.wait(hold, [&] { return a.quit || k - a.taken < kReadAheadSlots; });
            if (a.quit) return nullptr;
        }
        Chunk& b = a.ring[k % kReadAheadSlots];
        b.result = ReadValues(*a.in, b.values, kChunk);
        b.read_to = ReadEnd(*a.in);
        {
            std::lock_guard<std::mutex> hold(a.lock);
            a.filled = k + 1;
        }
        a.changed.notify_all();
        if (b.result.stop != Stop::more) return nullptr;
    }
}

}  // namespace

bool StartReadAhead(ReadAhead& ahead, Reader& in, Chunk* ring) {
    if (ahead.left_behind) return false;  // still reading into ring, for all we know
    ahead.in = &in;
    ahead.ring = ring;
    ahead.filled = 0;
    ahead.taken = 0;
    ahead.quit = false;
    ahead.running = false;
    const bool started = StartThread(&ahead.thread, ReadInChunks, &ahead);
    ahead.running = started;
    return started;
}

const Chunk& NextChunk(ReadAhead& ahead) {
    std::unique_lock<std::mutex> hold(ahead.lock);
    ahead.changed.wait(hold, [&] { return ahead.filled > ahead.taken; });
    return ahead.ring[ahead.taken % kReadAheadSlots];
}

void DoneWithChunk(ReadAhead& ahead) {
    {
        std::lock_guard<std::mutex> hold(ahead.lock);
        ++ahead.taken;
    }
    ahead.changed.notify_all();
}

void FinishReadAhead(ReadAhead& ahead) {
    if (!ahead.running) return;
    (void)pthread_join(ahead.thread, nullptr);
    ahead.running = false;
}

void AbandonReadAhead(ReadAhead& ahead, const Chunk& last) {
    if (!ahead.running) return;
    {
        std::lock_guard<std::mutex> hold(ahead.lock);
        ahead.quit = true;
    }
    ahead.changed.notify_all();
    ahead.running = false;
    // A read from memory or a regular file ends soon; a read from a pipe may
    // wait for ever on a writer that keeps it open. That thread is left to
    // end with the process: cancelling it would need the unwinder, which a
    // process short of memory may not be able to load.
    if (ahead.in->source.fd >= 0 && !ReadsARegularFile(*ahead.in)) {
        (void)pthread_detach(ahead.thread);
        ahead.left_behind = true;
        return;
    }
    (void)pthread_join(ahead.thread, nullptr);
    GiveBackPast(*ahead.in, last.read_to);
}
