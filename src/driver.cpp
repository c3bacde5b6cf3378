#include "driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sys/memory.h"
#include "count/node_lines.h"
#include "count/search_helpers.h"
#include "read/read_ahead.h"
#include "read/split_read.h"
#include "tree/value_sample.h"
#include "walk/walks.h"
#include "write/report.h"

namespace {

// Values handed from the reader to the tree at a time.

void ReportStop(const Reader& in, const Outcome& o, const char* source) {
    char where[32];
    switch (o.why) {
        case Why::zero:
        case Why::end:
            return;
        case Why::bad_text: {
            const BadTextMessage m = DescribeBadText(in.bad, source);
            Report(m.where, m.what);
            return;
        }
        case Why::read_error:
            Report(source != nullptr ? source : "standard input", std::strerror(in.source.error));
            return;
        case Why::no_memory:
        case Why::count_full:
            (void)std::snprintf(where, sizeof where, "value %d", static_cast<int>(o.value));
            Report(where, o.why == Why::no_memory ? "out of memory" : "counted more than 2147483647 times");
            return;
    }
}

}  // namespace

BadTextMessage DescribeBadText(const BadText& bad, const char* source) {
    BadTextMessage m{};
    (void)std::snprintf(m.where, sizeof m.where, "%s%sline %llu, column %llu", source != nullptr ? source : "",
                        source != nullptr ? ": " : "", static_cast<unsigned long long>(bad.line),
                        static_cast<unsigned long long>(bad.column));
    char quoted[96];
    QuoteBytes(quoted, sizeof quoted, bad.text, bad.length, bad.cut);
    (void)std::snprintf(m.what, sizeof m.what, "not a number: %s", quoted);
    return m;
}

namespace {

// The chunk that one thread reads into, that the parts of a file are
// gathered into, and that reading again after a failure runs through.
// Static: the stack may be small.
std::int32_t chunk[kChunk];

// Why counting values stopped, when InsertMany did not count them all.
Outcome CountingFailed(const InsertManyResult& done, const std::int32_t* values) {
    return {done.why == Counted::no_memory ? Why::no_memory : Why::count_full, values[done.counted]};
}

// Why the run ended when reading stopped for a reason other than a full
// chunk.
Outcome ReadingStopped(Stop stop) {
    switch (stop) {
        case Stop::zero:
            return {Why::zero, 0};
        case Stop::bad_text:
            return {Why::bad_text, 0};
        case Stop::read_error:
            return {Why::read_error, 0};
        case Stop::end:
        case Stop::more:
            break;
    }
    return {Why::end, 0};
}

// Readies the heap for the nodes of a chunk of n values: huge pages for its
// growth, and the next node within one cache line; and, from the first
// whole chunk on, huge pages for the tables a large run fills.
void PrepareHeapForChunk(std::size_t n) {
    if (n == kChunk) AdviseHugeStatics();
    AdviseHugePages();
    LineUpNodes();
}

// Counts one chunk that reading stopped with as r says; returns true when
// the run ends with it, with *o saying why. The Reader must be the
// caller's alone when r.stop is not Stop::more.
bool CountChunk(Reader& in, TREE** mtree, const std::int32_t* values, ReadResult r, Finger& finger, Outcome* o) {
    PrepareHeapForChunk(r.count);
    const InsertManyResult done = InsertMany(mtree, values, r.count, &finger);
    if (done.why != Counted::yes) {
        *o = CountingFailed(done, values);
        return true;
    }
    if (r.stop == Stop::more) return false;
    if (r.stop == Stop::zero || r.stop == Stop::bad_text) GiveBackUnread(in);
    *o = ReadingStopped(r.stop);
    return true;
}

Outcome CountOnOneThread(Reader& in, TREE** mtree, Finger& finger) {
    Outcome o{};
    for (;;) {
        const ReadResult r = ReadValues(in, chunk, kChunk);
        if (CountChunk(in, mtree, chunk, r, finger, &o)) return o;
    }
}

// After a failure to count the value at index among those read from in
// split, leaves in's file where reading chunk by chunk would have left it:
// just past the reads that parsed the chunk holding that value. Reading it
// again finds the place, whatever the sizes of the reads; a failure is rare
// and ends the run.
void ReadChunkesThrough(Reader& in, std::uint64_t index) {
    std::uint64_t read = 0;
    ReadResult r{};
    do {
        r = ReadValues(in, chunk, kChunk);
        read += r.count;
    } while (read <= index && r.stop == Stop::more);
}

// Counts the parts of a regular file that threads read side by side. The
// values go through a chunk, counted when full, so that InsertMany counts
// the very chunks that one thread counts, however the parts fall.
Outcome CountParts(Reader& in, TREE** mtree, SplitRead& split, Finger& finger) {
    std::size_t held = 0;
    std::uint64_t counted = 0;  // values before the chunk
    // Counts the chunk; on a failure, ends the reading and returns true.
    auto count_held = [&](Outcome* o) {
        PrepareHeapForChunk(held);
        const InsertManyResult done = InsertMany(mtree, chunk, held, &finger);
        if (done.why == Counted::yes) {
            counted += held;
            held = 0;
            return false;
        }
        *o = CountingFailed(done, chunk);
        AbandonSplitRead(split);
        ReadChunkesThrough(in, counted + done.counted);
        return true;
    };
    Outcome o{};
    for (;;) {
        const Part& p = NextPart(split);
        for (std::size_t at = 0; at < p.count;) {
            const std::size_t take = std::min(kChunk - held, p.count - at);
            std::memcpy(chunk + held, p.values + at, take * sizeof *chunk);
            held += take;
            at += take;
            if (held == kChunk && count_held(&o)) return o;
        }
        if (p.ended_part) {
            DoneWithPart(split);
            continue;
        }
        if (held != 0 && count_held(&o)) return o;
        const Stop stop = p.stop;
        EndSplitRead(split, p, in);
        return ReadingStopped(stop);
    }
}

Outcome CountWith(Reader& in, TREE** mtree, Finger& finger, unsigned threads, ReadPlan plan) {
    static_assert(kReadAheadChunk == kChunk, "a chunk read ahead is a chunk read here");
    static Chunk ring[kReadAheadSlots];
    static ReadAhead ahead;
    static SplitRead split;
    if (threads >= 2 && FileLeft(in) < plan.threads_from) threads = 1;
    if (threads >= 2 && StartSplitRead(split, in, threads, plan.part_bytes))
        return CountParts(in, mtree, split, finger);
    if (threads < 2 || !StartReadAhead(ahead, in, ring)) return CountOnOneThread(in, mtree, finger);
    Outcome o{};
    for (;;) {
        const Chunk& b = NextChunk(ahead);
        if (b.result.stop != Stop::more) FinishReadAhead(ahead);
        if (CountChunk(in, mtree, b.values, b.result, finger, &o)) {
            AbandonReadAhead(ahead, b);  // nothing to do once finished
            return o;
        }
        DoneWithChunk(ahead);
    }
}

}  // namespace

Outcome CountValues(Reader& in, TREE** mtree, ValueSample* sample, unsigned threads, ReadPlan plan) {
    // Every thread of the run may share the searches, however the input is
    // read; they start only when a chunk has enough searches to share.
    SearchHelpers helpers;
    helpers.wanted = threads > 1 ? threads - 1 : 0;
    // The pages the chunk's new nodes will fill are cleared while the
    // helpers search, not in the faults of counting, when they would not.
    helpers.meanwhile = FaultInHeapAhead;
    Finger finger{};
    finger.sample = sample;
    finger.helpers = &helpers;
    const Outcome o = CountWith(in, mtree, finger, threads, plan);
    StopSearchHelpers(helpers);
    return o;
}

int Tally(Reader& in, Writer& out, const char* source, unsigned threads) {
    // Static, as the stack may be small; emptied in place, since assigning
    // an empty one would build a 256 KiB copy on the stack.
    static ValueSample sample;
    StartSample(sample, kWalkSplitFrom);
    TREE* mtree = nullptr;
    const Outcome o = CountValues(in, &mtree, &sample, threads);
    ReportStop(in, o, source);
    int status = o.why == Why::zero || o.why == Why::end ? 0 : 1;
    if (mtree != nullptr) Mas(mtree, out, sample, threads);
    // The next program of a pipeline sees the end of its input now, not
    // after the release.
    if (!CloseOutput(out)) {
        Report("standard output", std::strerror(out.error));
        status = 1;
    }
    if (mtree != nullptr) mtree = DestroyTreePlus(mtree, sample, threads);
    FreeNodePads();
    return status;
}

int ShowText(Writer& out, const char* text) {
    PutText(out, text, std::strlen(text));
    if (CloseOutput(out)) return 0;
    Report("standard output", std::strerror(out.error));
    return 1;
}
