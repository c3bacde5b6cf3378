#include "read/read_ahead.h"

#include <unistd.h>

#include "sys/io.h"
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

// The Reader is the caller's again, and reads as it did before.
void Ended(ReadAhead& ahead) {
    ahead.in->source.stop_fd = -1;
    if (ahead.stop_fd >= 0) (void)close(ahead.stop_fd);
    ahead.stop_fd = -1;
}

}  // namespace

bool StartReadAhead(ReadAhead& ahead, Reader& in, Chunk* ring) {
    // A read from memory or a regular file ends soon; one from a pipe may
    // wait for ever on a writer that keeps it open, and must be told to end
    // when the run ends first.
    ahead.stop_fd = -1;
    if (in.source.fd >= 0 && !ReadsARegularFile(in)) {
        ahead.stop_fd = MakeStopSignal();
        if (ahead.stop_fd < 0) return false;
    }
    in.source.stop_fd = ahead.stop_fd;
    ahead.in = &in;
    ahead.ring = ring;
    ahead.filled = 0;
    ahead.taken = 0;
    ahead.quit = false;
    ahead.running = false;
    const bool started = StartThread(&ahead.thread, ReadInChunks, &ahead);
    ahead.running = started;
    if (!started) Ended(ahead);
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
    Ended(ahead);
}

void AbandonReadAhead(ReadAhead& ahead, const Chunk& last) {
    if (!ahead.running) return;
    {
        std::lock_guard<std::mutex> hold(ahead.lock);
        ahead.quit = true;
    }
    ahead.changed.notify_all();
    if (ahead.stop_fd >= 0) Signal(ahead.stop_fd);
    (void)pthread_join(ahead.thread, nullptr);
    ahead.running = false;
    Ended(ahead);
    GiveBackPast(*ahead.in, last.read_to);
}
