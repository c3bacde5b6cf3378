// Counting with the input read on other threads gives what counting on one
// thread gives: the outcome, the tree, the order in which nodes are taken
// from the heap and given back, the listing, the message and the offset
// left in the file; wherever the run stops, above all at and around the
// edges of the chunks the reading thread hands over and of the parts a
// file is read in side by side.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "driver.h"
#include "heap_recorder.h"
#include "orders.h"
#include "read/read_ahead.h"
#include "read/split_read.h"
#include "run_child.h"
#include "sys/threads.h"
#include "tree/tree.h"

namespace {

using heap_recorder::Recording;


// Everything a run of CountValues leaves behind that can be told apart.
struct Run {
    Stop stop;
    Counted counted;
    std::int32_t value;
    std::vector<std::int32_t> made;      // values of the nodes, in order of allocation
    std::vector<std::int32_t> released;  // the same, in order of release
    std::string listing;
    std::uint64_t bad_offset;
    std::uint64_t bad_line;
    std::uint64_t bad_column;
    std::string bad_text;
    off_t offset;  // of the file after counting

    bool operator==(const Run&) const = default;
};

// The node whose count is set near its limit before a run, and how near.
struct Prebuilt {
    std::int32_t value;
    std::int32_t headroom;
};

// How a run reads: threads, and the size of the parts a file is read in.
struct How {
    unsigned threads;
    std::size_t part_bytes;
};

// Counts text from a file, read from offset skip on as how says, starting
// from a tree of one node when full is given, with the heap running out
// after heap allocations when heap is not negative.
Run CountFile(const std::string& text, How how, long heap = -1, const Prebuilt* full = nullptr,
              std::size_t skip = 0) {
    const int fd = FileWith(text, skip);
    EXPECT_GE(fd, 0);
    static unsigned char store[1 << 17];
    Reader in = MakeFdReader(fd, store, sizeof store);
    TREE* mtree = nullptr;
    if (full != nullptr) {
        EXPECT_EQ(Insert(&mtree, full->value), Counted::yes);
        mtree->kol = std::numeric_limits<std::int32_t>::max() - full->headroom;
    }
    Run r{};
    std::unordered_map<void*, std::int32_t> value_of;
    // Room made first: the recorder's own growth would count against heap.
    heap_recorder::allocated.reserve(4 * kChunk);
    {
        Recording rec;
        heap_recorder::allocations_left = heap;
        // Tallied from two threads on, so that the tallies are counted at
        // every thread count the tests run.
        const Outcome o = CountValues(in, &mtree, nullptr, how.threads, SplitSizes{how.part_bytes, 0, 2, 2});
        heap_recorder::allocations_left = -1;
        r.stop = o.stop;
        r.counted = o.counted;
        r.value = o.value;
    }
    for (void* p : heap_recorder::allocated) {
        r.made.push_back(static_cast<TREE*>(p)->zn);
        value_of[p] = static_cast<TREE*>(p)->zn;
    }
    r.offset = lseek(fd, 0, SEEK_CUR);
    close(fd);
    if (r.counted == Counted::yes && r.stop == Stop::bad_text) {
        r.bad_offset = in.bad.offset;
        r.bad_line = in.bad.line;
        r.bad_column = in.bad.column;
        r.bad_text.assign(reinterpret_cast<const char*>(in.bad.text), in.bad.length);
    }
    if (mtree != nullptr) r.listing = Listing(mtree);
    std::vector<void*> freed;
    heap_recorder::released_to = &freed;
    DestroyTreePlus(mtree);
    heap_recorder::released_to = nullptr;
    for (void* p : freed)
        if (value_of.count(p) != 0) r.released.push_back(value_of[p]);
    return r;
}

std::string Text(const std::vector<std::int32_t>& values) {
    std::string s;
    for (std::int32_t v : values) s += std::to_string(v) + "\n";
    return s;
}

// Parts of a file: as tally reads them, and small enough that a test's
// input spans many; and parts as small as they come, an odd size, for the
// tests of what happens at their edges.
const std::vector<std::size_t> kPartSizes = {kSplitPartBytes, 4096};
const std::vector<std::size_t> kTinyParts = {97};

void ExpectSameOnEveryThreadCount(const std::string& text, long heap = -1, const Prebuilt* full = nullptr,
                                  std::size_t skip = 0, const std::vector<std::size_t>& parts = kPartSizes) {
    const Run one = CountFile(text, How{1, kSplitPartBytes}, heap, full, skip);
    for (unsigned threads : {2u, 7u}) {
        for (std::size_t part_bytes : parts) {
            SCOPED_TRACE(std::to_string(threads) + " threads, parts of " + std::to_string(part_bytes));
            const Run more = CountFile(text, How{threads, part_bytes}, heap, full, skip);
            EXPECT_EQ(more.stop, one.stop);
            EXPECT_EQ(more.counted, one.counted);
            EXPECT_EQ(more.value, one.value);
            EXPECT_EQ(more.offset, one.offset);
            EXPECT_EQ(more.bad_line, one.bad_line);
            EXPECT_EQ(more.bad_column, one.bad_column);
            EXPECT_TRUE(more == one);
        }
    }
}

TEST(Threads, DeepOrdersAreCountedAlikeOnEveryThreadCount) {
    for (const char* kind : kOrders) {
        SCOPED_TRACE(kind);
        // Several chunks, so that the reading thread runs ahead.
        ExpectSameOnEveryThreadCount(Text(Order(kind, 40000)) + "0 after the end\n");
    }
}

// Where the run stops: a 0, bad text, a failed allocation or a full count,
// at the positions around the edges of the first chunks.
TEST(Threads, StopsAtAndAroundChunkEdgesAlikeOnEveryThreadCount) {
    std::vector<std::int32_t> values;
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < 3 * kChunk; ++i) values.push_back(static_cast<std::int32_t>(1 + rng() % 50000));
    for (std::size_t at : {std::size_t{0}, kChunk - 1, kChunk, kChunk + 1, 2 * kChunk - 1, 2 * kChunk, 2 * kChunk + 2}) {
        SCOPED_TRACE("at " + std::to_string(at));
        std::vector<std::int32_t> head(values.begin(), values.begin() + static_cast<long>(at));
        const std::string before = Text(head);
        const std::string rest = Text(std::vector<std::int32_t>(values.begin() + static_cast<long>(at), values.end()));
        ExpectSameOnEveryThreadCount(before + "0\n" + rest);
        ExpectSameOnEveryThreadCount(before + "12x\n" + rest);
        ExpectSameOnEveryThreadCount(before);  // the end of the input
        // The heap gives out at the node of the value at position at, a new
        // one there.
        std::vector<std::int32_t> fresh = head;
        fresh.push_back(-1);
        fresh.insert(fresh.end(), values.begin() + static_cast<long>(at), values.end());
        std::size_t made = 0;
        {
            std::vector<std::int32_t> seen = head;
            std::sort(seen.begin(), seen.end());
            made = static_cast<std::size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
        }
        ExpectSameOnEveryThreadCount(Text(fresh), static_cast<long>(made));
        // The count of -5 fills at position at.
        std::vector<std::int32_t> counted = head;
        counted.push_back(-5);
        counted.insert(counted.end(), values.begin() + static_cast<long>(at), values.end());
        counted.push_back(-5);
        const Prebuilt full{-5, 0};
        ExpectSameOnEveryThreadCount(Text(counted), -1, &full);
        const Prebuilt room{-5, 1};
        ExpectSameOnEveryThreadCount(Text(counted), -1, &room);
    }
}

// Parts of a few values that come again and again, which are counted
// through their tallies: values new to the tree among them, made in the
// order they first come; the heap giving out at the second of two new
// values, the first of which came twice before it; and counts that fill,
// of a value the table of known nodes holds and of one it does not. The
// first part is counted through its tally into the empty tree: the heap
// giving out there too, at the first node and at the fourth.
TEST(Threads, TalliedPartsAreCountedAndStopAlikeOnEveryThreadCount) {
    std::mt19937 rng(23);
    std::vector<std::int32_t> values;
    for (std::size_t i = 0; i < 6 * kChunk; ++i) values.push_back(static_cast<std::int32_t>(1 + rng() % 40));
    for (long made : {0L, 3L}) ExpectSameOnEveryThreadCount(Text(values), made);
    for (std::size_t at : {kChunk / 3, kChunk + 5, 3 * kChunk + 1000, 5 * kChunk + 7}) {
        SCOPED_TRACE("at " + std::to_string(at));
        const std::vector<std::int32_t> head(values.begin(), values.begin() + static_cast<long>(at));
        const std::vector<std::int32_t> rest(values.begin() + static_cast<long>(at), values.end());
        auto with = [&](std::vector<std::int32_t> middle) {
            std::vector<std::int32_t> all = head;
            all.insert(all.end(), middle.begin(), middle.end());
            all.insert(all.end(), rest.begin(), rest.end());
            return all;
        };
        ExpectSameOnEveryThreadCount(Text(with({-3, 9, -4, -3, 41, -4})) + "0\n");
        std::vector<std::int32_t> seen = head;
        std::sort(seen.begin(), seen.end());
        const auto made = static_cast<long>(std::unique(seen.begin(), seen.end()) - seen.begin());
        ExpectSameOnEveryThreadCount(Text(with({-2, 3, -2, -1, -2})), made + 1);
        const Prebuilt full{-5, 0};
        ExpectSameOnEveryThreadCount(Text(with({-5, 6, -5})), -1, &full);
        // 7's count fills at its first occurrence from position at on.
        const Prebuilt room{7, static_cast<std::int32_t>(std::count(head.begin(), head.end(), 7))};
        ExpectSameOnEveryThreadCount(Text(with({7, 8})), -1, &room);
    }
}

// Chunks of nearly all new values, whose nodes are made ahead while a
// helper plans where they hang: the heap giving out before the first of a
// chunk's nodes, in the middle of them and at the last.
TEST(Threads, HeapGivingOutInAChunkOfNewValuesAlikeOnEveryThreadCount) {
    std::mt19937 rng(41);
    std::vector<std::int32_t> values;
    std::unordered_set<std::int32_t> seen;  // no repeats: a value's node is made where it comes
    while (values.size() < 3 * kChunk) {
        const auto v = static_cast<std::int32_t>(rng() | 1u);
        if (seen.insert(v).second) values.push_back(v);
    }
    for (std::size_t made : {kChunk, kChunk + 1, kChunk + kChunk / 2, 2 * kChunk - 1, 2 * kChunk + 7}) {
        SCOPED_TRACE("heap for " + std::to_string(made) + " nodes");
        ExpectSameOnEveryThreadCount(Text(values), static_cast<long>(made), nullptr, 0, {kSplitPartBytes});
    }
}

// Texts whose numbers, signs, white space and bad text fall across the
// edges of the parts at every place: random tokens of every length, with
// runs of white space longer than a part and lines longer than several,
// read from a file whose offset is not at its start, ending with a 0, bad
// text or the end of the input.
TEST(Threads, TextAcrossPartEdgesIsReadAlikeOnEveryThreadCount) {
    std::mt19937 rng(11);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const std::string spaces = " \t\n\v\f\r";
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::size_t skip = pick(3) == 0 ? 0 : pick(300);
        std::string text(skip, 'z');  // not read: the file's offset starts past it
        const std::size_t tokens = 200 + pick(2000);
        for (std::size_t t = 0; t < tokens; ++t) {
            const std::size_t sign = pick(8);
            if (sign == 0) text += '-';
            if (sign == 1) text += '+';
            // Mostly short numbers; now and then one longer than a part.
            const std::size_t digits = pick(50) == 0 ? 100 + pick(3000) : 1 + pick(12);
            for (std::size_t d = 0; d < digits; ++d) text += static_cast<char>('0' + (d == 0 ? 1 + pick(9) : pick(10)));
            const std::size_t gap = pick(60) == 0 ? 100 + pick(700) : 1 + pick(3);
            for (std::size_t g = 0; g < gap; ++g)
                text += pick(10) == 0 ? spaces[pick(spaces.size())] : ' ';
        }
        switch (round % 4) {
            case 0:
                text += "0 never read\n";
                break;
            case 1:  // bad text, now and then longer than a part
                text += pick(3) == 0 ? std::string(150 + pick(400), 'x') : "12abc";
                text += " 7\n";
                break;
            case 2:  // a lone sign at the very end
                text += "-";
                break;
            default:  // the end of the input
                break;
        }
        ExpectSameOnEveryThreadCount(text, -1, nullptr, skip, kTinyParts);
    }
}

// Values as densely packed as they can be, one digit and one space, in
// parts of an even and an odd size, so that a part's edge falls before a
// digit, after it and in the space, and a part holds the most values it
// can; ended by a 0, by bad text and by the end of the input.
TEST(Threads, DenselyPackedPartsAreReadAlikeOnEveryThreadCount) {
    std::string dense;
    for (int i = 0; i < 150000; ++i) {  // several chunks
        dense += static_cast<char>('1' + (i * 5 + i / 7) % 9);
        dense += i % 1000 == 999 ? '\n' : ' ';
    }
    for (const std::string& end : {std::string("0 never read\n"), std::string("3 7x 0"), std::string()}) {
        SCOPED_TRACE("ended by '" + end + "'");
        ExpectSameOnEveryThreadCount(dense + end, -1, nullptr, 0, {4096, 97, 98});
    }
}

// A thread that cannot start reads nothing: the caller reads on its own.
TEST(Threads, ThreadThatCannotStartLeavesTheInputUntouched) {
    const std::string text = "5 3 5 0";
    Reader in = MakeMemoryReader(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    static Chunk ring[kReadAheadSlots];
    static ReadAhead ahead;
    RefuseThreads(true);
    EXPECT_FALSE(StartReadAhead(ahead, in, ring));
    EXPECT_EQ(ReadOffset(in), 0u);

    const std::string big = Text(Order("random", 20000)) + "0\n";
    const int fd = FileWith(big);
    ASSERT_GE(fd, 0);
    static unsigned char store[1 << 12];
    Reader file = MakeFdReader(fd, store, sizeof store);
    static SplitRead split;
    EXPECT_FALSE(StartSplitRead(split, file, 2, SplitSizes{4096}));
    RefuseThreads(false);
    EXPECT_EQ(ReadEnd(file), 0u);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
    close(fd);
}

// The number of threads the process has now.
std::size_t ThreadsNow() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory();
    return n;
}

// Counting that fails while the reading thread waits in a read of a pipe
// that its writer keeps open and silent: the thread is told to end and has
// ended when the run returns, so that nothing it uses (the Reader, on the
// caller's stack) is left in use.
TEST(Threads, ReadingThreadInsideAReadEndsWithTheRun) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Room for the whole input, written before the run: the writer then
    // stays silent with the pipe open.
    ASSERT_GE(fcntl(p[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
    std::string text;
    for (int v = 1; v <= 40000; ++v) text += std::to_string(v) + "\n";
    ASSERT_TRUE(WriteAll(p[1], text.data(), text.size()));
    static unsigned char store[1 << 17];
    Reader in = MakeFdReader(p[0], store, sizeof store);
    // ThreadSanitizer's runtime starts a thread of its own with the first
    // thread started: so that it is counted before, start one.
    std::thread([] {}).join();
    const std::size_t before = ThreadsNow();
    TREE* mtree = nullptr;
    heap_recorder::allocations_left = 3000;
    const Outcome o = CountValues(in, &mtree, nullptr, 2);
    heap_recorder::allocations_left = -1;
    EXPECT_EQ(o.counted, Counted::no_memory);
    EXPECT_EQ(o.value, 3001);
    EXPECT_EQ(ThreadsNow(), before) << "a thread outlived the run";
    mtree = DestroyTreePlus(mtree);
    close(p[0]);
    close(p[1]);
}

}  // namespace
