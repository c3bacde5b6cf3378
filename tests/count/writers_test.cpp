// Counting on several writers, each counting the values of its interval,
// builds the tree that one Insert a value builds: the same shape, the same
// counts; and where a value cannot be counted, every thread count stops at
// that value with the values before it counted, and leaves the file where
// one thread leaves it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "count/insert_many.h"
#include "count/node_lines.h"
#include "count/writers.h"
#include "driver.h"
#include "heap_recorder.h"
#include "orders.h"
#include "run_child.h"
#include "tree/tree.h"
#include "tree/value_sample.h"

namespace {

constexpr unsigned kWriterCounts[] = {2, 7, 16};

// The tree of one Insert a value, up to the first value that cannot be
// counted: with the node of refused refused, and the count of full, when
// given, starting at most - headroom.
struct Plain {
    TREE* root = nullptr;
    std::size_t counted = 0;  // the values before the failure
    Counted why = Counted::yes;
};

Plain InsertEach(const std::vector<std::int32_t>& values) {
    Plain p;
    for (const std::int32_t v : values) {
        p.why = Insert(&p.root, v);
        if (p.why != Counted::yes) break;
        ++p.counted;
    }
    return p;
}

struct Sampled {
    std::unique_ptr<ValueSample> sample = std::make_unique<ValueSample>();
    Sampled() { StartSample(*sample, 0); }
};

// Counts values in chunks of chunk, into tree (empty when null), on one
// state until the tree has from nodes and then on writers (on kept, when
// given, to be looked at after): what the driver does with whole chunks,
// in chunks small enough that a small tree sees many of them.
Plain CountOnWritersInChunks(const std::vector<std::int32_t>& values, unsigned writers, std::uint64_t from,
                             std::size_t chunk, bool* started, unsigned most_cut_depth = kMostCutDepth,
                             TREE* tree = nullptr, Writers* kept = nullptr) {
    Sampled s;
    std::unique_ptr<Writers> own;
    Writers* const ws = kept != nullptr ? kept : (own = std::make_unique<Writers>()).get();
    ws->wanted = writers;
    ws->from = from;
    ws->most_cut_depth = most_cut_depth;
    CountingState main{};
    main.sample = s.sample.get();
    Plain p;
    p.root = tree;
    *started = false;
    for (std::size_t at = 0; at < values.size(); at += chunk) {
        const std::size_t m = std::min(chunk, values.size() - at);
        if (!ws->tried && main.nodes >= from) *started = StartWriters(*ws, &p.root, values.data() + at, m, main, *s.sample);
        const InsertManyResult r = ws->on ? CountOnWriters(*ws, values.data() + at, m, main, s.sample.get())
                                          : InsertMany(&p.root, values.data() + at, m, &main);
        p.counted += r.counted;
        if (r.why != Counted::yes) {
            p.why = r.why;
            break;
        }
    }
    StopWriters(*ws, main, s.sample.get());
    return p;
}

void ExpectSameTree(const Plain& want, const Plain& got) {
    EXPECT_EQ(got.counted, want.counted);
    EXPECT_EQ(got.why, want.why);
    EXPECT_TRUE(SameTree(want.root, got.root));
    if (want.root != nullptr && got.root != nullptr) {
        EXPECT_EQ(Listing(got.root), Listing(want.root));
    }
}

// Sized so that one Insert a value stays quick on the chains.
std::vector<std::int32_t> Sized(const char* kind) {
    const std::string k = kind;
    if (k == "chainrandom") return Order(kind, 2000);
    if (k == "chainshuffle" || k == "evenodd") return Order(kind, 10000);
    if (k == "random") {
        std::vector<std::int32_t> v = Order(kind, 15000);
        std::mt19937 rng(3);
        for (int i = 0; i < 15000; ++i) v.push_back(v[rng() % v.size()]);  // some come back
        return v;
    }
    return Order(kind, 20000);
}

// The deep orders, with the writers started on a tree of a few hundred
// nodes, however deep its top (the program starts none on a chain), and
// fed chunks of several sizes, against one Insert a value.
TEST(Writers, TreeIsOneInsertAValueOnEveryOrderAndWriterCount) {
    std::size_t started = 0;
    for (const char* kind : kOrders) {
        const std::vector<std::int32_t> values = Sized(kind);
        const Plain want = InsertEach(values);
        for (const unsigned writers : kWriterCounts) {
            for (const std::size_t chunk : {std::size_t{1000}, std::size_t{4099}}) {
                SCOPED_TRACE(std::string(kind) + ", " + std::to_string(writers) + " writers, chunks of " +
                             std::to_string(chunk));
                bool on = false;
                const Plain got = CountOnWritersInChunks(values, writers, 512, chunk, &on, ~0u);
                started += on ? 1 : 0;
                ExpectSameTree(want, got);
                DestroyTreePlus(got.root);
            }
        }
        DestroyTreePlus(want.root);
    }
    // The writers must really have counted, or this tested one thread.
    EXPECT_EQ(started, std::size(kOrders) * std::size(kWriterCounts) * 2);
}

// An interval is counted by whichever writer takes it first in a round:
// the counting thread, done with its own share before the others wake,
// goes on to theirs. However the intervals move between writers, each with
// its finger and its part of a table of known nodes, the tree is one Insert
// a value's. Below a chain, where narrow intervals do not pay, a share is
// one interval.
TEST(Writers, IntervalsThatMoveBetweenWritersBuildOneInsertAValuesTree) {
    const std::vector<std::int32_t> values = Sized("random");
    const Plain want = InsertEach(values);
    for (const std::size_t chunk : {std::size_t{500}, std::size_t{4099}}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk));
        auto ws = std::make_unique<Writers>();
        bool on = false;
        const Plain got = CountOnWritersInChunks(values, 16, 512, chunk, &on, kMostCutDepth, nullptr, ws.get());
        EXPECT_TRUE(on);
        EXPECT_EQ(ws->per, kIntervalsAWriter);
        EXPECT_GT(ws->moved.load(), 0u);
        ExpectSameTree(want, got);
        DestroyTreePlus(got.root);
    }
    DestroyTreePlus(want.root);
    // Below a chain at the top, a share stays one interval.
    const std::vector<std::int32_t> chain = Sized("chainshuffle");
    auto ws = std::make_unique<Writers>();
    bool on = false;
    const Plain got = CountOnWritersInChunks(chain, 2, 2048, 4099, &on, ~0u, nullptr, ws.get());
    EXPECT_TRUE(on);
    EXPECT_EQ(ws->per, 1u);
    DestroyTreePlus(got.root);
}

// Values that cannot be counted, on writers: the node of a value refused
// (the first value of the writers' first chunk, one in the middle of a
// chunk, the last of a chunk, and a value that two writers would each have
// counted past), and a count that fills. Each stops where one Insert a
// value stops, with the tree of the values before.
TEST(Writers, StopAtTheValueOneInsertAValueStopsAt) {
    std::mt19937 rng(11);
    std::vector<std::int32_t> values;
    std::unordered_set<std::int32_t> seen;
    for (int i = 0; i < 40000; ++i) values.push_back(static_cast<std::int32_t>(rng() % 30000) - 15000);
    // The first occurrences of values after the first chunk, past which
    // the tree has 512 nodes.
    std::vector<std::size_t> fresh;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (seen.insert(values[i]).second && i >= 3000) fresh.push_back(i);
    const std::size_t at[] = {fresh.at(0), fresh.at(fresh.size() / 2), fresh.at(fresh.size() - 1)};
    for (const std::size_t i : at) {
        for (const unsigned writers : kWriterCounts) {
            SCOPED_TRACE("refused at " + std::to_string(i) + ", " + std::to_string(writers) + " writers");
            refused_node = values[i];
            const Plain want = InsertEach(values);
            bool on = false;
            const Plain got = CountOnWritersInChunks(values, writers, 512, 3000, &on);
            refused_node = kAbove;
            EXPECT_TRUE(on);
            EXPECT_EQ(want.counted, i);
            EXPECT_EQ(want.why, Counted::no_memory);
            ExpectSameTree(want, got);
            DestroyTreePlus(want.root);
            DestroyTreePlus(got.root);
        }
    }
    // A count that fills: the value's node made first, its count raised to
    // one below the most, then the value twice more at the end, on writers.
    constexpr std::int32_t kFull = 20000;  // none of the values
    std::vector<std::int32_t> full = values;
    full.insert(full.begin(), kFull);
    full.push_back(kFull);
    full.push_back(kFull);
    for (const unsigned writers : kWriterCounts) {
        SCOPED_TRACE(std::to_string(writers) + " writers, a full count");
        Plain want;
        (void)Insert(&want.root, kFull);
        want.root->kol = std::numeric_limits<std::int32_t>::max() - 1;
        // The first was made above; from the second value on, as the run.
        std::vector<std::int32_t> rest(full.begin() + 1, full.end());
        for (const std::int32_t v : rest) {
            want.why = Insert(&want.root, v);
            if (want.why != Counted::yes) break;
            ++want.counted;
        }
        ASSERT_EQ(want.why, Counted::count_full);
        ASSERT_EQ(want.counted, rest.size() - 1);  // the last one fills
        TREE* tree = nullptr;
        (void)Insert(&tree, kFull);
        tree->kol = std::numeric_limits<std::int32_t>::max() - 1;
        bool on = false;
        const Plain got = CountOnWritersInChunks(rest, writers, 512, 3000, &on, kMostCutDepth, tree);
        EXPECT_TRUE(on);
        ExpectSameTree(want, got);
        DestroyTreePlus(want.root);
        DestroyTreePlus(got.root);
    }
}

// A run of the driver from a file, with the writers started at a few
// thousand nodes.
struct FileRun {
    Outcome o;
    std::string listing;
    off_t offset;
};

// The tree goes to *keep when keep is not null, and is released otherwise.
FileRun CountFileOnWriters(const std::string& text, unsigned threads, long heap = -1, TREE** keep = nullptr) {
    const int fd = FileWith(text);
    EXPECT_GE(fd, 0);
    static unsigned char store[1 << 17];
    Reader in = MakeFdReader(fd, store, sizeof store);
    Sampled s;
    TREE* mtree = nullptr;
    FileRun r{};
    heap_recorder::allocations_left = heap;
    r.o = CountValues(in, &mtree, s.sample.get(), threads, SplitSizes{4096, 0}, 4096);
    heap_recorder::allocations_left = -1;
    r.offset = lseek(fd, 0, SEEK_CUR);
    close(fd);
    if (mtree != nullptr) r.listing = Listing(mtree);
    if (keep != nullptr) {
        *keep = mtree;
    } else {
        DestroyTreePlus(mtree);
    }
    return r;
}

// Through the driver, reading a file in parts: the heap refusing the node
// of a value in the writers' first chunk, in the middle of a later one and
// in the last, at 1, 2, 7 and 16 threads: the same value, the same listing,
// the same offset. And the heap running out after a number of nodes, which
// writers take in an order of their own: each thread count names a new
// value and lists exactly the values before its first occurrence.
TEST(Writers, FailuresFromAFileAreAlikeOnEveryThreadCount) {
    std::mt19937 rng(23);
    std::vector<std::int32_t> values;
    for (std::size_t i = 0; i < 5 * kChunk; ++i) values.push_back(static_cast<std::int32_t>(1 + rng() % 200000));
    std::string text;
    for (const std::int32_t v : values) text += std::to_string(v) + " ";
    text += "0 and after\n";
    std::unordered_set<std::int32_t> seen;
    std::vector<std::size_t> first;  // where each value first occurs
    for (std::size_t i = 0; i < values.size(); ++i)
        if (seen.insert(values[i]).second) first.push_back(i);
    const std::size_t chosen[] = {first.at(5000), kChunk + 17, 3 * kChunk - 1, first.at(first.size() - 1)};
    for (std::size_t c : chosen) {
        while (std::find(first.begin(), first.end(), c) == first.end()) ++c;  // a first occurrence
        refused_node = values[c];
        const FileRun one = CountFileOnWriters(text, 1);
        EXPECT_EQ(one.o.counted, Counted::no_memory);
        EXPECT_EQ(one.o.value, values[c]);
        const Plain want = InsertEach(std::vector<std::int32_t>(values.begin(), values.begin() + static_cast<long>(c)));
        EXPECT_EQ(one.listing, want.root != nullptr ? Listing(want.root) : "");
        DestroyTreePlus(want.root);
        for (const unsigned threads : {2u, 7u, 16u}) {
            SCOPED_TRACE("refused at " + std::to_string(c) + ", threads " + std::to_string(threads));
            const FileRun more = CountFileOnWriters(text, threads);
            EXPECT_EQ(more.o.counted, one.o.counted);
            EXPECT_EQ(more.o.value, one.o.value);
            EXPECT_EQ(more.offset, one.offset);
            EXPECT_TRUE(more.listing == one.listing);
        }
        refused_node = kAbove;
    }
    for (const unsigned threads : {1u, 2u, 7u, 16u}) {
        SCOPED_TRACE("heap out after 60,000 nodes, threads " + std::to_string(threads));
        const FileRun r = CountFileOnWriters(text, threads, 60000);
        ASSERT_EQ(r.o.counted, Counted::no_memory);
        const auto it = std::find(values.begin(), values.end(), r.o.value);
        ASSERT_NE(it, values.end());
        const Plain want = InsertEach(std::vector<std::int32_t>(values.begin(), it));
        EXPECT_EQ(want.counted, static_cast<std::size_t>(it - values.begin()));
        EXPECT_TRUE(r.listing == Listing(want.root));
        DestroyTreePlus(want.root);
    }
}

// How many of a tree's nodes lie in the heaps of threads past the first,
// which glibc maps above the first thread's, and how many of those
// straddle two cache lines.
struct Straddled {
    std::size_t nodes = 0;
    std::size_t straddling = 0;
};

Straddled StraddlingInThreadHeaps(const TREE* root) {
    const auto brk = reinterpret_cast<std::uintptr_t>(sbrk(0));
    Straddled s;
    std::vector<const TREE*> below{root};
    while (!below.empty()) {
        const TREE* const n = below.back();
        below.pop_back();
        if (n == nullptr) continue;
        below.push_back(n->left);
        below.push_back(n->right);
        const auto at = reinterpret_cast<std::uintptr_t>(n);
        if (at < brk) continue;
        ++s.nodes;
        s.straddling += at % 64 + sizeof(TREE) > 64 ? 1 : 0;
    }
    return s;
}

// The writers' heaps are lined up as the counting thread's is: glibc
// starts each thread's heap where every other node would straddle two
// cache lines, and a search that goes right on such a node misses twice.
// Through the driver, at 4 threads, the nodes the writers' threads make lie
// within one line each, but for a few.
TEST(Writers, NodesTheWritersMakeLieWithinOneLineEach) {
    std::vector<void*> probes;
    bool side_by_side = false;
    for (std::size_t i = 0; i < 64; ++i) {
        probes.push_back(std::malloc(sizeof(TREE)));
        side_by_side = side_by_side || (i > 0 && reinterpret_cast<std::uintptr_t>(probes[i]) -
                                                         reinterpret_cast<std::uintptr_t>(probes[i - 1]) ==
                                                     32);
    }
    for (void* p : probes) std::free(p);
    if (!side_by_side) GTEST_SKIP() << "this heap does not hand out 32-byte chunks one after another";
    std::mt19937 rng(29);
    std::string text;
    for (std::size_t i = 0; i < 6 * kChunk; ++i) text += std::to_string(rng() % 2000000000u + 1) + " ";
    text += "0\n";
    TREE* mtree = nullptr;
    EXPECT_EQ(CountFileOnWriters(text, 4, -1, &mtree).o.counted, Counted::yes);
    const Straddled s = StraddlingInThreadHeaps(mtree);
    EXPECT_GT(s.nodes, 2 * kChunk);  // the writers' threads made them
    // A heap that starts anew within a round may give a few out of line
    // before the next round lines it up.
    EXPECT_LT(s.straddling, s.nodes / 50) << "of " << s.nodes;
    DestroyTreePlus(mtree);
    FreeNodePads();
}

}  // namespace
