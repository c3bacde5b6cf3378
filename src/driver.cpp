#include "driver.h"

#include <cstdio>
#include <cstring>

#include "count/huge_pages.h"
#include "walk/value_sample.h"
#include "write/report.h"

namespace {

// Values handed from the reader to the tree at a time.
constexpr std::size_t kBatch = kInsertManyChunk;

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

Outcome CountValues(Reader& in, TREE** mtree, ValueSample* sample) {
    static std::int32_t batch[kBatch];  // static: the stack may be small
    Finger finger{};
    finger.sample = sample;
    for (;;) {
        AdviseHugePages();
        const ReadResult r = ReadValues(in, batch, kBatch);
        const InsertManyResult done = InsertMany(mtree, batch, r.count, &finger);
        if (done.why == Counted::no_memory) return {Why::no_memory, batch[done.counted]};
        if (done.why == Counted::count_full) return {Why::count_full, batch[done.counted]};
        switch (r.stop) {
            case Stop::more:
                continue;
            case Stop::zero:
                GiveBackUnread(in);
                return {Why::zero, 0};
            case Stop::end:
                return {Why::end, 0};
            case Stop::bad_text:
                GiveBackUnread(in);
                return {Why::bad_text, 0};
            case Stop::read_error:
                return {Why::read_error, 0};
        }
    }
}

int Tally(Reader& in, Writer& out, const char* source) {
    // Static, as the stack may be small; emptied field by field, since
    // assigning an empty one would build a 256 KiB copy on the stack.
    static ValueSample sample;
    sample.seen = 0;
    sample.shift = 0;
    sample.n = 0;
    TREE* mtree = nullptr;
    const Outcome o = CountValues(in, &mtree, &sample);
    ReportStop(in, o, source);
    int status = o.why == Why::zero || o.why == Why::end ? 0 : 1;
    if (mtree != nullptr) Mas(mtree, out, sample);
    // The next program of a pipeline sees the end of its input now, not
    // after the release.
    if (!CloseOutput(out)) {
        Report("standard output", std::strerror(out.error));
        status = 1;
    }
    if (mtree != nullptr) mtree = DestroyTreePlus(mtree, sample);
    return status;
}

int ShowText(Writer& out, const char* text) {
    PutText(out, text, std::strlen(text));
    if (CloseOutput(out)) return 0;
    Report("standard output", std::strerror(out.error));
    return 1;
}
