#include "read/split_read.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "sys/io.h"
#include "sys/memory.h"
#include "sys/threads.h"

namespace {

constexpr std::uint64_t kToTheEnd = std::numeric_limits<std::uint64_t>::max();

// Each thread's buffer for pread(2).
constexpr std::size_t kSplitStore = std::size_t{1} << 17;

// Sizes rounded up to whole cache lines, so that no two threads' data share one.
constexpr std::size_t Rounded(std::size_t n) { return (n + 63) & ~std::size_t{63}; }

// The offset of the first white-space byte at or after from, or kToTheEnd
// when the input ends (or cannot be read) first. A long run without white
// space is looked through in ever longer reads, and only once: the next
// part's search starts past it.
std::uint64_t NextBoundary(int fd, std::uint64_t from) {
    unsigned char buf[4096];
    std::size_t want = 64;  // a number or two is all there usually is
    for (;;) {
        const ssize_t n = PreadSome(fd, buf, want, from);
        if (n <= 0) return kToTheEnd;
        for (ssize_t i = 0; i < n; ++i)
            if (IsSpace(buf[i])) return from + static_cast<std::uint64_t>(i);
        from += static_cast<std::uint64_t>(n);
        want = sizeof buf;
    }
}

// Whether the part x[0..n) is worth tallying; its first kTallyLook values
// stand for its span, as they do for how many of its values are distinct.
bool TallyWanted(const SplitRead& s, const std::int32_t* x, std::size_t n) {
    if (!s.tally || n == 0) return false;
    if (s.tally_narrow) return true;
    const std::int32_t* const end = x + std::min(n, kTallyLook);
    const auto [low, high] = std::minmax_element(x, end);
    return static_cast<std::int64_t>(*high) - *low >= kRangeSpan;
}

void ParsePart(const SplitRead& s, const SplitWorker& w, std::uint64_t from, std::uint64_t to, Part& p) {
    Reader r = MakeRangeReader(s.fd, w.store, kSplitStore, s.origin, from, to);
    r.block = s.block;
    // A part holds at most one value for every two of its bytes, and
    // value_cap is more than that: one call reads it all, and never stops
    // for a full array (Stop::more).
    const ReadResult got = ReadValues(r, p.values, s.value_cap);
    p.count = got.count;
    p.stop = got.stop;
    p.ended_part = got.stop == Stop::end && r.source.at == to;
    p.distinct = TallyWanted(s, p.values, p.count) ? TallyPart(p.values, p.count, *w.tally, p.tally) : 0;
    p.stop_at = got.stop == Stop::zero ? ReadOffset(r) : got.stop == Stop::bad_text ? r.bad.offset : ReadEnd(r);
    p.newlines = r.lines.dropped;
    p.last_start = r.lines.last_start;
    p.bad = r.bad;
    p.error = r.source.error;
}

// w's free slot, under s.lock; null when all of them hold parts.
Part* FreeSlot(SplitRead& s, const SplitWorker& w) {
    for (unsigned i = w.first_slot; i < w.first_slot + kSplitSlotsPerThread; ++i)
        if (!s.parts[i].busy) return &s.parts[i];
    return nullptr;
}

// Takes up the next part for w, under s.lock, when there is one and a slot
// of w's is free for it: returns it with its bounds, or null.
Part* ClaimPart(SplitRead& s, const SplitWorker& w, std::uint64_t* from, std::uint64_t* to) {
    Part* const p = s.quit || s.no_more ? nullptr : FreeSlot(s, w);
    if (p == nullptr) return nullptr;
    *from = s.next_from;
    // Under the lock, as the next part begins where this one ends; the
    // search is a read of a few bytes.
    *to = NextBoundary(s.fd, *from + s.part_bytes);
    s.next_from = *to;
    s.no_more = *to == kToTheEnd;
    p->busy = true;
    p->ready = false;
    p->index = s.claimed++;
    return p;
}

// Parses a claimed part, the lock held as hold says, and hands it over.
void ParseClaimed(SplitRead& s, const SplitWorker& w, std::uint64_t from, std::uint64_t to, Part& p,
                  std::unique_lock<std::mutex>& hold) {
    hold.unlock();
    ParsePart(s, w, from, to, p);
    hold.lock();
    p.ready = true;
    s.part_ready.notify_one();
}

void* ReadParts(void* arg) {
    SplitWorker& w = *static_cast<SplitWorker*>(arg);
    SplitRead& s = *w.split;
    std::unique_lock<std::mutex> hold(s.lock);
    for (;;) {
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        s.slot_free[w.index].wait(hold, [&] { return s.quit || s.no_more || FreeSlot(s, w) != nullptr; });
        Part* const p = ClaimPart(s, w, &from, &to);
        if (p == nullptr) return nullptr;
        ParseClaimed(s, w, from, to, *p, hold);
    }
}

void StopThreads(SplitRead& s) {
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.quit = true;
    }
    for (std::condition_variable& free : s.slot_free) free.notify_all();
    s.part_ready.notify_all();
    // Reads of a regular file end soon: joining does not wait long.
    for (unsigned i = 0; i < s.running; ++i) (void)pthread_join(s.workers[i].thread, nullptr);
    s.running = 0;
    UnmapScratch(s.memory, s.memory_bytes);
    s.memory = nullptr;
}

}  // namespace

std::uint64_t FileLeft(const Reader& in) {
    struct stat st {};
    if (ReadEnd(in) != 0 || in.source.fd < 0 || fstat(in.source.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return kToTheEnd;
    const off_t here = lseek(in.source.fd, 0, SEEK_CUR);
    return here < 0 ? kToTheEnd : here < st.st_size ? static_cast<std::uint64_t>(st.st_size - here) : 0;
}

bool StartSplitRead(SplitRead& s, Reader& in, unsigned threads, const SplitSizes& sizes) {
    const std::size_t part_bytes = sizes.part_bytes;
    const std::uint64_t left = FileLeft(in);
    if (left == kToTheEnd || left <= part_bytes) return false;
    const off_t here = lseek(in.source.fd, 0, SEEK_CUR);
    unsigned char probe;
    if (PreadSome(in.source.fd, &probe, 1, static_cast<std::uint64_t>(here)) != 1) return false;

    const unsigned helpers = std::min(threads, kMostSplitReaders) - 1;
    if (helpers == 0) return false;
    s.fd = in.source.fd;
    s.origin = static_cast<std::uint64_t>(here);
    s.part_bytes = part_bytes;
    s.value_cap = part_bytes / 2 + 4;
    s.block = in.block;
    s.tally = helpers + 1 >= sizes.tally_from;
    s.tally_narrow = helpers + 1 >= sizes.tally_narrow_from;
    s.slots = (helpers + 1) * kSplitSlotsPerThread;
    // Each thread's store and tally table, then each slot's values and
    // tallies.
    const std::size_t thread_size = kSplitStore + Rounded(sizeof(TallyTable));
    const std::size_t part_size = Rounded(s.value_cap * sizeof(std::int32_t)) + 3 * kTallyMost * sizeof(std::uint32_t);
    s.memory_bytes = (helpers + 1) * thread_size + s.slots * part_size;
    s.memory = MapScratch(s.memory_bytes);
    if (s.memory == nullptr) return false;
    auto* bytes = static_cast<unsigned char*>(s.memory);
    auto worker_at = [&](unsigned i) {
        unsigned char* const at = bytes + i * thread_size;
        return SplitWorker{&s, at, reinterpret_cast<TallyTable*>(at + kSplitStore), {}, i * kSplitSlotsPerThread, i};
    };
    for (unsigned i = 0; i < helpers; ++i) s.workers[i] = worker_at(i);
    s.own = worker_at(helpers);
    for (unsigned i = 0; i < s.slots; ++i) {
        unsigned char* const at = bytes + (helpers + 1) * thread_size + i * part_size;
        s.parts[i] = Part{};
        s.parts[i].values = reinterpret_cast<std::int32_t*>(at);
        auto* const tally = reinterpret_cast<std::uint32_t*>(at + Rounded(s.value_cap * sizeof(std::int32_t)));
        s.parts[i].tally = TallyRoom{reinterpret_cast<std::int32_t*>(tally), tally + kTallyMost, tally + 2 * kTallyMost};
    }
    s.claimed = 0;
    s.next_from = s.origin;
    s.no_more = false;
    s.taken = 0;
    s.quit = false;
    s.lines_before = 0;
    s.last_start_before = 0;

    s.running = 0;
    {
        // The threads wait for the lock until all are started: the first
        // page faults of a fresh mapping hold the address space's lock, and
        // each thread's stack is mapped under it, so threads that parsed
        // as soon as they ran would hold up the start of the next.
        std::lock_guard<std::mutex> hold(s.lock);
        for (unsigned i = 0; i < helpers; ++i) {
            SplitWorker& w = s.workers[s.running];
            if (!StartThread(&w.thread, ReadParts, &w)) break;
            ++s.running;
        }
    }
    if (s.running == 0) {
        UnmapScratch(s.memory, s.memory_bytes);
        s.memory = nullptr;
    }
    return s.running != 0;
}

const Part& NextPart(SplitRead& s) {
    std::unique_lock<std::mutex> hold(s.lock);
    Part* p = nullptr;
    for (;;) {
        for (unsigned i = 0; i < s.slots && p == nullptr; ++i)
            if (s.parts[i].busy && s.parts[i].index == s.taken) p = &s.parts[i];
        if (p != nullptr && p->ready) break;
        p = nullptr;
        // Rather than wait, parse a part ahead: the threads and the caller
        // share the machine's cores, and none of them idles while a part
        // is there to parse.
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        if (Part* const ahead = ClaimPart(s, s.own, &from, &to)) {
            ParseClaimed(s, s.own, from, to, *ahead, hold);
            continue;
        }
        s.part_ready.wait(hold);
    }
    if (p->stop == Stop::bad_text) {
        // Its line and column within the part, made the input's.
        if (p->bad.line == 1) p->bad.column = p->bad.offset - s.last_start_before + 1;
        p->bad.line += s.lines_before;
    }
    return *p;
}

void DoneWithPart(SplitRead& s) {
    unsigned owner = 0;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        for (unsigned i = 0; i < s.slots; ++i) {
            Part& p = s.parts[i];
            if (!p.busy || p.index != s.taken) continue;
            s.lines_before += p.newlines;
            if (p.last_start != 0) s.last_start_before = p.last_start;
            p.busy = false;
            owner = i / kSplitSlotsPerThread;
        }
        ++s.taken;
    }
    s.slot_free[owner].notify_one();
}

void EndSplitRead(SplitRead& s, const Part& last, Reader& in) {
    in.bad = last.bad;
    in.source.error = last.error;
    const std::uint64_t resume = s.origin + last.stop_at;
    StopThreads(s);
    (void)lseek(s.fd, static_cast<off_t>(resume), SEEK_SET);
}

void AbandonSplitRead(SplitRead& s) {
    StopThreads(s);
    (void)lseek(s.fd, static_cast<off_t>(s.origin), SEEK_SET);
}
