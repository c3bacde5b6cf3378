#include "driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "count/node_lines.h"
#include "count/search_helpers.h"
#include "count/tallied_part.h"
#include "count/writers.h"
#include "sys/memory.h"
#include "tree/value_sample.h"
#include "walk/walks.h"
#include "write/report.h"

namespace {

void ReportStop(const Reader& in, const Outcome& o, const char* source) {
    if (o.counted != Counted::yes) {
        char where[32];
        (void)std::snprintf(where, sizeof where, "value %d", static_cast<int>(o.value));
        Report(where, o.counted == Counted::no_memory ? "out of memory" : "counted more than 2147483647 times");
        return;
    }
    switch (o.stop) {
        case Stop::more:
        case Stop::zero:
        case Stop::end:
            return;
        case Stop::bad_text: {
            const BadTextMessage m = DescribeBadText(in.bad, source);
            Report(m.where, m.what);
            return;
        }
        case Stop::read_error:
            Report(source != nullptr ? source : "standard input", std::strerror(in.source.error));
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

// Readies the heap for the nodes of a chunk: huge pages for its growth, and
// the next node within one cache line.
void PrepareHeapForChunk() {
    AdviseHugePages();
    LineUpNodes();
}

// Counts the values handed over: a tallied part through its tally where
// that pays, and otherwise chunk by chunk, on the writers while they are on.
InsertManyResult CountHanded(Writers& writers, TREE** mtree, const Values& v, CountingState& state,
                             ValueSample* sample) {
    InsertManyResult all{0, Counted::yes, 0};
    if (v.distinct != 0 && !writers.on &&
        CountTallied(mtree, v.values, v.count, TallyView{v.tally.values, v.tally.counts, v.tally.first, v.distinct},
                     &state, &all))
        return all;
    if (writers.on && v.distinct == 0) return CountOnWriters(writers, v.values, v.count, state, sample);
    for (std::size_t at = 0; at < v.count; at += kChunk) {
        const std::size_t m = std::min(kChunk, v.count - at);
        const InsertManyResult one = writers.on ? CountOnWriters(writers, v.values + at, m, state, sample)
                                                : InsertMany(mtree, v.values + at, m, &state);
        all.counted += one.counted;
        all.visits += one.visits;
        all.why = one.why;
        if (one.why != Counted::yes) break;
    }
    return all;
}

}  // namespace

Outcome CountValues(Reader& in, TREE** mtree, ValueSample* sample, unsigned threads, SplitSizes plan,
                    std::uint64_t writers_from) {
    // Every thread of the run may share the searches, however the input is
    // read; they start only when a chunk has enough searches to share.
    SearchHelpers helpers;
    helpers.wanted = threads > 1 ? threads - 1 : 0;
    // The pages the chunk's new nodes will fill are cleared while the
    // helpers search, not in the faults of counting, when they would not.
    helpers.meanwhile = FaultInHeapAhead;
    CountingState state{};
    state.sample = sample;
    state.helpers = &helpers;
    // Once the tree has a top, the writers of its parts take the chunks.
    // Static, as the stack may be small, and made anew for each run: its
    // atomics cannot be assigned.
    static Writers writers;
    writers.~Writers();
    new (&writers) Writers;
    writers.from = writers_from;
    // A file large enough to be read in parts needs a chunk's scratch,
    // mapped before the reading threads take memory of their own: under a
    // limit on the address space, threads are done without, and counting
    // cannot do without its scratch.
    if (threads >= 2 && FileLeft(in) >= plan.threads_from) (void)ReadyScratch(state);
    ValueSource source = OpenValues(in, threads, plan);
    Outcome o{};
    for (;;) {
        const Values v = writers.on ? NextRound(source) : NextValues(source);
        PrepareHeapForChunk();
        if (!writers.tried && sample != nullptr && state.nodes >= writers.from) {
            writers.wanted = WritersThatPay(threads, state);
            (void)StartWriters(writers, mtree, v.values, v.count, state, *sample);
        }
        const InsertManyResult done = CountHanded(writers, mtree, v, state, sample);
        if (done.why != Counted::yes) {
            o = {v.stop, done.why, v.values[done.counted]};
            AbandonValues(source, done.counted);
            break;
        }
        if (v.stop != Stop::more) {
            EndValues(source);
            o = {v.stop, Counted::yes, 0};
            break;
        }
    }
    StopWriters(writers, state, sample);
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
    int status = Complete(o) ? 0 : 1;
    if (mtree != nullptr) mtree = MasReleasing(mtree, out, sample, threads);
    // The next program of a pipeline sees the end of its input now, not
    // after what is left of the release.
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
