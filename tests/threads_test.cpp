// Counting with the input read on a thread of its own gives what counting
// on one thread gives: the outcome, the tree, the order in which nodes are
// taken from the heap and given back, the listing, the message and the
// offset left in the file; wherever the run stops, above all at and around
// the edges of the batches the reading thread hands over.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver.h"
#include "heap_recorder.h"
#include "orders.h"
#include "read/read_ahead.h"
#include "run_child.h"
#include "tree.h"

namespace {

using heap_recorder::Recording;

constexpr std::size_t kBatch = kReadAheadBatch;

// Everything a run of CountValues leaves behind that can be told apart.
struct Run {
    Why why;
    std::int32_t value;
    std::vector<std::int32_t> made;      // values of the nodes, in order of allocation
    std::vector<std::int32_t> released;  // the same, in order of release
    std::string listing;
    std::uint64_t bad_offset;
    std::string bad_text;
    off_t offset;  // of the file after counting

    bool operator==(const Run&) const = default;
};

// The node whose count is set near its limit before a run, and how near.
struct Prebuilt {
    std::int32_t value;
    std::int32_t headroom;
};

// Counts text from a file with the given number of threads, starting from a
// tree of one node when full is given, with the heap running out after
// heap allocations when heap is not negative.
Run CountFile(const std::string& text, unsigned threads, long heap = -1, const Prebuilt* full = nullptr) {
    const int fd = memfd_create("threads", 0);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(WriteAll(fd, text.data(), text.size()));
    lseek(fd, 0, SEEK_SET);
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
    heap_recorder::allocated.reserve(4 * kBatch);
    {
        Recording rec;
        heap_recorder::allocations_left = heap;
        const Outcome o = CountValues(in, &mtree, nullptr, threads);
        heap_recorder::allocations_left = -1;
        r.why = o.why;
        r.value = o.value;
    }
    for (void* p : heap_recorder::allocated) {
        r.made.push_back(static_cast<TREE*>(p)->zn);
        value_of[p] = static_cast<TREE*>(p)->zn;
    }
    r.offset = lseek(fd, 0, SEEK_CUR);
    close(fd);
    if (r.why == Why::bad_text) {
        r.bad_offset = in.bad.offset;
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

void ExpectSameOnEveryThreadCount(const std::string& text, long heap = -1, const Prebuilt* full = nullptr) {
    const Run one = CountFile(text, 1, heap, full);
    for (unsigned threads : {2u, 7u}) {
        const Run more = CountFile(text, threads, heap, full);
        EXPECT_EQ(more.why, one.why) << threads << " threads";
        EXPECT_EQ(more.value, one.value) << threads << " threads";
        EXPECT_EQ(more.offset, one.offset) << threads << " threads";
        EXPECT_TRUE(more == one) << threads << " threads";
    }
}

TEST(Threads, DeepOrdersAreCountedAlikeOnEveryThreadCount) {
    for (const char* kind : kOrders) {
        SCOPED_TRACE(kind);
        // Several batches, so that the reading thread runs ahead.
        ExpectSameOnEveryThreadCount(Text(Order(kind, 40000)) + "0 after the end\n");
    }
}

// Where the run stops: a 0, bad text, a failed allocation or a full count,
// at the positions around the edges of the first batches.
TEST(Threads, StopsAtAndAroundBatchEdgesAlikeOnEveryThreadCount) {
    std::vector<std::int32_t> values;
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < 3 * kBatch; ++i) values.push_back(static_cast<std::int32_t>(1 + rng() % 50000));
    for (std::size_t at : {std::size_t{0}, kBatch - 1, kBatch, kBatch + 1, 2 * kBatch - 1, 2 * kBatch, 2 * kBatch + 2}) {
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

// A thread that cannot start reads nothing: the caller reads on its own.
TEST(Threads, ThreadThatCannotStartLeavesTheInputUntouched) {
    const std::string text = "5 3 5 0";
    Reader in = MakeMemoryReader(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    static Batch ring[kReadAheadSlots];
    ReadAhead ahead;
    EXPECT_FALSE(StartReadAhead(ahead, in, ring, std::size_t{1} << 60));
    EXPECT_EQ(ReadOffset(in), 0u);
}

}  // namespace
