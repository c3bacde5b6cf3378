#include "merge/merge.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "write/report.h"
#include "write/writer.h"

namespace {

// The inputs' next lines, in a binary min-heap of keys that order as the
// values do and carry their input: one comparison of 64-bit words a step.
std::uint64_t Key(std::int32_t value, std::size_t input) {
    return std::uint64_t{static_cast<std::uint32_t>(value) ^ 0x80000000u} << 32 | input;
}
std::int32_t ValueOfKey(std::uint64_t key) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32) ^ 0x80000000u);
}
std::size_t InputOfKey(std::uint64_t key) { return static_cast<std::size_t>(key & 0xFFFFFFFFu); }

void SiftDown(std::vector<std::uint64_t>& heap, std::size_t i) {
    const std::size_t n = heap.size();
    const std::uint64_t key = heap[i];
    for (;;) {
        std::size_t child = 2 * i + 1;
        if (child >= n) break;
        if (child + 1 < n && heap[child + 1] < heap[child]) ++child;
        if (key <= heap[child]) break;
        heap[i] = heap[child];
        i = child;
    }
    heap[i] = key;
}

// The buffer each input reads into: enough for long reads, and all of them
// together a bounded 16 MiB or so however many inputs there are.
std::size_t BufferSize(std::size_t k) {
    return std::clamp<std::size_t>((std::size_t{16} << 20) / std::max<std::size_t>(k, 1), 4096, 256 << 10);
}

// A thousand inputs and more must open under the usual soft limit of 1,024
// descriptors: the soft limit is raised as far as the hard one allows.
void AllowOpenFiles(std::size_t k) {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY || r.rlim_cur >= k + 16) return;
    r.rlim_cur = r.rlim_max == RLIM_INFINITY ? k + 16 : std::min<rlim_t>(r.rlim_max, k + 16);
    (void)setrlimit(RLIMIT_NOFILE, &r);
}

void ReportBadInput(const ListingInput& in, Next next, const ListingLine& line) {
    char where[512];
    char what[160];
    if (next == Next::read_error) {
        Report(in.name, std::strerror(in.error));
        return;
    }
    (void)std::snprintf(where, sizeof where, "%s: line %llu", in.name, static_cast<unsigned long long>(in.line));
    if (next == Next::bad_line) {
        char quoted[96];
        QuoteBytes(quoted, sizeof quoted, in.bad, in.bad_length, in.bad_cut);
        (void)std::snprintf(what, sizeof what, "not a \"value count\" line: %s", quoted);
    } else {
        (void)std::snprintf(what, sizeof what, "value %d after %d: not in ascending order", static_cast<int>(line.value),
                            static_cast<int>(in.last));
    }
    Report(where, what);
}

// Takes input i's next line into the heap (in place of the top when
// replace_top), or drops the input at its end; false, with *bad set, when
// the input is bad.
bool Advance(ListingInput& in, std::size_t i, bool replace_top, std::vector<std::uint64_t>& heap,
             std::vector<std::int64_t>& count, MergeOutcome* bad) {
    ListingLine l{};
    const Next next = NextLine(in, &l);
    if (next == Next::line) {
        count[i] = l.count;
        if (replace_top) {
            heap[0] = Key(l.value, i);
            SiftDown(heap, 0);
        } else {
            heap.push_back(Key(l.value, i));
        }
        return true;
    }
    if (next == Next::end) {
        if (replace_top) {
            heap[0] = heap.back();
            heap.pop_back();
            if (!heap.empty()) SiftDown(heap, 0);
        }
        return true;
    }
    *bad = MergeOutcome{MergeEnd::bad_input, i, next, l};
    return false;
}

}  // namespace

MergeOutcome MergeListings(ListingInput* inputs, std::size_t k, Writer& out) {
    std::vector<std::uint64_t> heap;
    std::vector<std::int64_t> count(k);
    heap.reserve(k);
    MergeOutcome bad{};
    for (std::size_t i = 0; i < k; ++i)
        if (!Advance(inputs[i], i, false, heap, count, &bad)) return bad;
    std::make_heap(heap.begin(), heap.end(), std::greater<>());
    while (!heap.empty()) {
        const std::int32_t v = ValueOfKey(heap[0]);
        std::int64_t sum = 0;
        // Every input whose next line holds v adds its count, and moves on:
        // only then is v known to be complete.
        do {
            const std::size_t i = InputOfKey(heap[0]);
            if (__builtin_add_overflow(sum, count[i], &sum)) return {MergeEnd::sum_full, i, Next::line, {v, 0}};
            if (!Advance(inputs[i], i, true, heap, count, &bad)) return bad;
        } while (!heap.empty() && ValueOfKey(heap[0]) == v);
        PutSumLine(out, v, sum);
    }
    return {MergeEnd::done, 0, Next::end, {}};
}

int RunMerge(char* const* files, std::size_t n) {
    static char standard_input[] = "-";
    char* const stdin_only[] = {standard_input};
    if (n == 0) {
        files = stdin_only;
        n = 1;
    }
    AllowOpenFiles(n);
    const std::size_t size = BufferSize(n);
    std::vector<ListingInput> inputs;
    // Not zeroed: a buffer's pages are touched only as its input fills it.
    const std::unique_ptr<char[]> buffers = std::make_unique_for_overwrite<char[]>(size * n);
    int status = 0;
    inputs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const bool is_stdin = std::strcmp(files[i], "-") == 0;
        const int fd = is_stdin ? 0 : open(files[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            Report(files[i], std::strerror(errno));
            status = 1;
            break;
        }
        inputs.push_back(MakeListingInput(fd, is_stdin ? "standard input" : files[i], buffers.get() + size * i, size));
    }
    Writer& out = StandardOutput();
    if (status == 0) {
        const MergeOutcome o = MergeListings(inputs.data(), inputs.size(), out);
        if (o.end == MergeEnd::bad_input) {
            ReportBadInput(inputs[o.which], o.next, o.line);
            status = 1;
        } else if (o.end == MergeEnd::sum_full) {
            char where[32];
            (void)std::snprintf(where, sizeof where, "value %d", static_cast<int>(o.line.value));
            Report(where, "counted more than 9223372036854775807 times");
            status = 1;
        }
    }
    if (!CloseOutput(out)) {
        Report("standard output", std::strerror(out.error));
        status = 1;
    }
    for (const ListingInput& in : inputs)
        if (in.fd != 0) close(in.fd);
    return status;
}
