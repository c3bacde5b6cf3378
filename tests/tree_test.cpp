// The counting tree on its own: shape, counts, listing and release.
#include <fcntl.h>
#include <sys/single_threaded.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver.h"
#include "heap_recorder.h"
#include "model.h"
#include "orders.h"
#include "count/insert_many.h"
#include "count/known_nodes.h"
#include "tree/tree.h"
#include "tree/value_sample.h"
#include "walk/walks.h"
#include "write/writer.h"

using namespace heap_recorder;

namespace {

// InsertMany makes a chunk's new nodes ahead of hanging them only once
// malloc takes its lock, when a second thread has existed. Its tests against
// one Insert a value run their rounds both ways: as the process is (ctest
// starts each test in a process of its own, with no other thread), then
// once a thread has come and gone.
template <class Rounds>
void OnEitherHeap(Rounds rounds) {
    rounds();
    std::thread([] {}).join();
    ASSERT_EQ(__libc_single_threaded, 0);
    rounds();
}

// Counts each value with Insert, one call a value; *allocs gets the
// addresses of the nodes in the order they were taken from the heap.
TREE* Build(const std::vector<std::int32_t>& values, std::vector<void*>* allocs = nullptr) {
    TREE* root = nullptr;
    bool ok = true;
    {
        Recording rec;
        for (std::int32_t v : values) ok = Insert(&root, v) == Counted::yes && ok;
    }
    EXPECT_TRUE(ok);
    if (allocs != nullptr) *allocs = allocated;
    return root;
}

// Releases the tree; returns the addresses in the order they were released.
std::vector<void*> Destroy(TREE* root) {
    TREE* result = root;
    {
        Recording rec;
        result = DestroyTreePlus(root);
    }
    EXPECT_EQ(result, nullptr);
    return released;
}

// Pre-order description, "zn:kol(left,right)", for comparing shapes.
std::string Shape(const TREE* t) {
    if (t == nullptr) return ".";
    return std::to_string(t->zn) + ":" + std::to_string(t->kol) + "(" + Shape(t->left) + "," +
           Shape(t->right) + ")";
}

TEST(Tree, RoadOfOneInput) {
    std::vector<void*> allocs;
    TREE* root = Build({5, 3, 5}, &allocs);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->zn, 5);
    EXPECT_EQ(root->kol, 2);
    ASSERT_NE(root->left, nullptr);
    EXPECT_EQ(root->left->zn, 3);
    EXPECT_EQ(root->left->kol, 1);
    EXPECT_EQ(root->right, nullptr);
    EXPECT_EQ(allocs, (std::vector<void*>{root, root->left}));
    EXPECT_EQ(Listing(root), "3 1\n5 2\n");
    TREE* const three = root->left;
    EXPECT_EQ(Destroy(root), (std::vector<void*>{three, root}));
}

TEST(Tree, RepeatedValueIsOneNodeAndOneAllocation) {
    std::vector<void*> allocs;
    TREE* root = Build(std::vector<std::int32_t>(1000, -7), &allocs);
    EXPECT_EQ(allocs.size(), 1u);
    EXPECT_EQ(Shape(root), "-7:1000(.,.)");
    EXPECT_EQ(Listing(root), "-7 1000\n");
    EXPECT_EQ(Destroy(root).size(), 1u);
}

TEST(Tree, ListingIsSignedAscendingWhateverTheRoot) {
    const std::int32_t lo = std::numeric_limits<std::int32_t>::min();
    const std::int32_t hi = std::numeric_limits<std::int32_t>::max();
    TREE* root = Build({2, -1, hi, lo, 0, hi});
    EXPECT_EQ(Listing(root), "-2147483648 1\n-1 1\n0 1\n2 1\n2147483647 2\n");
    DestroyTreePlus(root);
}

TEST(Tree, ListingLeavesTheTreeAsItWas) {
    std::mt19937 rng(7);
    std::vector<std::int32_t> values;
    for (int i = 0; i < 3000; ++i) values.push_back(static_cast<std::int32_t>(rng() % 500));
    TREE* root = Build(values);
    const std::string before = Shape(root);
    Listing(root);
    EXPECT_EQ(Shape(root), before);
    DestroyTreePlus(root);
}

// Release order: right subtree, then left subtree, then the node.
void ExpectedRelease(TREE* t, std::vector<void*>& order) {
    if (t == nullptr) return;
    ExpectedRelease(t->right, order);
    ExpectedRelease(t->left, order);
    order.push_back(t);
}

TEST(Tree, ReleasesEveryNodeOnceChildrenFirstRightBeforeLeft) {
    std::mt19937 rng(11);
    const std::vector<std::vector<std::int32_t>> inputs = {
        {50, 30, 70, 20, 40, 60, 80, 35, 65},
        {1, 2, 3, 4, 5, 6},  // chain of right links: deepest released first
        {6, 5, 4, 3, 2, 1},
        {1, 6, 2, 5, 3, 4},
        [&] {
            std::vector<std::int32_t> v;
            for (int i = 0; i < 2000; ++i) v.push_back(static_cast<std::int32_t>(rng()));
            return v;
        }(),
    };
    for (const auto& values : inputs) {
        TREE* root = Build(values);
        std::vector<void*> order;
        ExpectedRelease(root, order);
        EXPECT_EQ(Destroy(root), order);
    }
    EXPECT_TRUE(Destroy(nullptr).empty());
}

// The plain walks look ahead along a chain (a long right spine, or the
// ancestors the release climbs back to) at the subtrees hung off it. On
// chains with subtrees of every size, some with long spines of their own,
// and on chains with gaps, the listing and the release are still those of
// the recursive walks.
TEST(Tree, PlainWalksAlongAChainWithSubtreesHungOffIt) {
    std::mt19937 rng(17);
    std::vector<std::vector<std::int32_t>> inputs;
    inputs.push_back(Order("evenodd", 300));
    for (int subtree : {1, 3, 40, 200}) {
        // A chain 1000, 2000, ... then, under most of its nodes, values
        // from the gap before it: random, or a run that makes a spine.
        std::vector<std::int32_t> v;
        for (std::int32_t i = 1; i < 150; ++i) v.push_back(i * 1000);
        for (std::int32_t i = 1; i < 150; ++i) {
            if (rng() % 5 == 0) continue;
            const bool run = rng() % 2 == 0;
            for (int k = 0; k < subtree; ++k)
                v.push_back((i - 1) * 1000 + 1 + (run ? k : static_cast<std::int32_t>(rng() % 999)));
        }
        inputs.push_back(v);
        std::vector<std::int32_t> mirrored;
        for (std::int32_t x : v) mirrored.push_back(-x);
        inputs.push_back(mirrored);
    }
    for (const auto& values : inputs) {
        TREE* root = Build(values);
        std::string input;
        for (std::int32_t x : values) input += std::to_string(x) + " ";
        const std::string before = Shape(root);
        EXPECT_EQ(Listing(root), RunModel(input).listing);
        EXPECT_EQ(Shape(root), before);
        std::vector<void*> order;
        ExpectedRelease(root, order);
        EXPECT_EQ(Destroy(root), order);
    }
}

TEST(Tree, AscendingValuesBuildAChainOfRightLinks) {
    TREE* root = Build({1, 2, 3, 4});
    EXPECT_EQ(Shape(root), "1:1(.,2:1(.,3:1(.,4:1(.,.))))");
    EXPECT_EQ(Listing(root), "1 1\n2 1\n3 1\n4 1\n");
    DestroyTreePlus(root);
}

TEST(Tree, FullCountIsRefusedAndLeftAsItWas) {
    TREE* root = Build({9, 4});
    root->left->kol = std::numeric_limits<std::int32_t>::max() - 1;
    EXPECT_EQ(Insert(&root, 4), Counted::yes);
    EXPECT_EQ(Insert(&root, 4), Counted::count_full);
    EXPECT_EQ(root->left->kol, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(Listing(root), "4 2147483647\n9 1\n");
    std::int32_t xs[] = {9, 4, 9};
    CountingState f{};
    const InsertManyResult r = InsertMany(&root, xs, 3, &f);
    EXPECT_EQ(r.counted, 1u);
    EXPECT_EQ(r.why, Counted::count_full);
    EXPECT_EQ(root->kol, 2);
    // The same through the table of known nodes, which now knows 9 and 4
    // (found by the search above): the last count that fits is counted, a
    // full count refused wherever it stands in the chunk, the last place
    // too.
    root->left->kol = std::numeric_limits<std::int32_t>::max() - 1;
    std::int32_t four[] = {4};
    EXPECT_EQ(InsertMany(&root, four, 1, &f).why, Counted::yes);
    EXPECT_EQ(root->left->kol, std::numeric_limits<std::int32_t>::max());
    std::int32_t last[] = {9, 4};
    const InsertManyResult at_end = InsertMany(&root, last, 2, &f);
    EXPECT_EQ(at_end.counted, 1u);
    EXPECT_EQ(at_end.why, Counted::count_full);
    EXPECT_EQ(root->kol, 3);
    DestroyTreePlus(root);
}

// InsertMany stands for one Insert a value: the same shape, the same counts
// and the same order of allocation, over inputs that stress its shortcuts:
// duplicates inside one group, sorted runs that turn direction, and runs
// that jump about.
TEST(Tree, InsertManyIsInsertOneByOne) {
    OnEitherHeap([] {
        std::mt19937 rng(2026);
        for (int round = 0; round < 400; ++round) {
            std::vector<std::int32_t> values;
            const int n = static_cast<int>(rng() % 300);
            const int kind = round % 6;
            std::int32_t run = static_cast<std::int32_t>(rng() % 100);
            for (int i = 0; i < n; ++i) {
                std::int32_t v;
                switch (kind) {
                    case 0: v = static_cast<std::int32_t>(rng() % 20); break;  // heavy duplicates
                    case 1: v = static_cast<std::int32_t>(rng()); break;       // full range
                    case 2:  // runs up and down, with repeats
                        if (rng() % 16 == 0) run = static_cast<std::int32_t>(rng() % 1000);
                        run += static_cast<std::int32_t>(rng() % 5) - (i / 40 % 2 == 0 ? 0 : 4);
                        v = run;
                        break;
                    case 3: v = i % 2 == 0 ? i : 1000 - i; break;  // zigzag
                    // A few values far apart: chunks shorter than their range.
                    case 4: v = static_cast<std::int32_t>(rng() % 8) * 8000; break;
                    default:
                        v = rng() % 2 ? std::numeric_limits<std::int32_t>::min() + i % 3
                                      : std::numeric_limits<std::int32_t>::max() - i % 3;
                }
                values.push_back(v);
            }
            std::vector<void*> one_by_one_alloc;
            TREE* expected = Build(values, &one_by_one_alloc);
            TREE* got = nullptr;
            bool all_counted = true;
            {
                Recording rec;
                CountingState f{};
                std::size_t done = 0;
                while (done < values.size()) {  // chunks of odd sizes share one finger
                    const std::size_t k = std::min<std::size_t>(values.size() - done, 1 + rng() % 40);
                    all_counted = InsertMany(&got, values.data() + done, k, &f).counted == k && all_counted;
                    done += k;
                }
                EXPECT_EQ(f.nodes, one_by_one_alloc.size()) << "round " << round;  // the finger counts the nodes
            }
            ASSERT_TRUE(all_counted);
            std::vector<std::int32_t> got_alloc_values;
            for (void* p : allocated) got_alloc_values.push_back(static_cast<TREE*>(p)->zn);
            std::vector<std::int32_t> expected_alloc_values;
            for (void* p : one_by_one_alloc) expected_alloc_values.push_back(static_cast<TREE*>(p)->zn);
            ASSERT_EQ(Shape(got), Shape(expected)) << "round " << round;
            ASSERT_EQ(got_alloc_values, expected_alloc_values) << "round " << round;
            DestroyTreePlus(expected);
            DestroyTreePlus(got);
        }
    });
}

// A value that wants slot `slot` of the table of known nodes while it has
// 2^bits slots: the slot is (u + (u >> bits)) mod 2^bits, so below the low
// bits any high part `high` will do, with the low bits making up the rest.
std::int32_t ValueInSlot(std::uint32_t high, std::uint32_t slot, unsigned bits) {
    const std::uint32_t mask = (std::uint32_t{1} << bits) - 1;
    return static_cast<std::int32_t>((high << bits) | ((slot - high) & mask));
}

// Large chunks in one call: chunk boundaries, many equal values per chunk,
// sorted runs longer than a chunk, and values crafted to collide in the
// table that finds equal values.
TEST(Tree, InsertManyLargeChunksAreInsertOneByOne) {
    OnEitherHeap([] {
        std::mt19937 rng(77);
        std::vector<std::vector<std::int32_t>> inputs(9);
        // Over two chunks of InsertMany; chains kept short enough for Insert.
        for (int i = 0; i < 70000; ++i) {
            inputs[0].push_back(static_cast<std::int32_t>(rng() % 1001) - 500);
            inputs[1].push_back(i / 4);                         // ascending with repeats
            inputs[2].push_back((70000 - i) / 4);               // descending with repeats
            inputs[3].push_back(i % 2 == 0 ? i / 8 : 1 << 30);  // comb: 0, M, 0, M, 1, M, ...
            // All in one slot of the table, then a few others.
            inputs[4].push_back(ValueInSlot(0x12340u + rng() % 64, 77, kKnownNodeMinBits));
            inputs[5].push_back(static_cast<std::int32_t>(rng() % static_cast<unsigned>(i % 5000 + 1)) * (i % 2 ? 1 : -1));
            // Ranges one short of the direct table's span and just as wide as
            // it, which must go through the searching steps; and one across the ends of int32.
            inputs[6].push_back(i % 3 == 0 ? -1 : i % 3 == 1 ? 65534 : 65535);
            inputs[7].push_back(i % 3 == 0 ? -1 : i % 3 == 1 ? std::numeric_limits<std::int32_t>::min() : 65535);
            // A range that grows past the span only some thousands of values
            // into a chunk.
            inputs[8].push_back(i % 20000 == 19999 ? 70000 + i % 3 : i % 100);
        }
        // The orders that make deep trees, small enough for one Insert a value.
        for (const char* kind : kOrders) inputs.push_back(Order(kind, 3000));
        // The colliding values must really share a slot: the table starts with
        // 2^kKnownNodeMinBits slots and grows only with the slots filled, one here.
        {
            KnownNodes known{1, kKnownNodeMinBits, 0, 0, 0, known_slots, 0};
            for (std::int32_t v : inputs[4]) ASSERT_EQ(&SlotOf(known, v), &SlotOf(known, inputs[4][0])) << v;
        }
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            const auto& values = inputs[k];
            std::vector<void*> one_by_one_alloc;
            TREE* expected = Build(values, &one_by_one_alloc);
            TREE* got = nullptr;
            CountingState f{};
            std::size_t counted = 0;
            {
                Recording rec;
                counted = InsertMany(&got, values.data(), values.size(), &f).counted;
            }
            ASSERT_EQ(counted, values.size());
            if (k == 4) {
                EXPECT_EQ(f.known.bits, kKnownNodeMinBits) << "the table grew: the values no longer share a slot";
            }
            std::vector<std::int32_t> got_order;
            std::vector<std::int32_t> expected_order;
            for (void* p : allocated) got_order.push_back(static_cast<TREE*>(p)->zn);
            for (void* p : one_by_one_alloc) expected_order.push_back(static_cast<TREE*>(p)->zn);
            EXPECT_EQ(got_order, expected_order) << "input " << k;
            EXPECT_EQ(Listing(got), Listing(expected)) << "input " << k;
            EXPECT_TRUE(SameTree(expected, got)) << "input " << k;
            DestroyTreePlus(expected);
            DestroyTreePlus(got);
        }
    });
}

// The table grows past its dense bits only while values are found through
// it (here as often as slots fill; none at all in the first pass), and to
// its largest and no further, however many slots fill: every value from 1
// to four times the largest table's slots, each remembered once (the node
// is only stored, never read).
TEST(Tree, KnownNodeTableGrowsWhereItPaysAndStopsAtItsLargest) {
    for (const bool found : {false, true}) {
        KnownNodes known{};
        StartKnownNodes(known);
        TREE node{};
        for (std::uint32_t u = 1; u <= std::uint32_t{4} << kKnownNodeMaxBits; ++u) {
            RememberNode(known, static_cast<std::int32_t>(u), &node);
            if (found) ++known.found;
        }
        EXPECT_EQ(known.bits, found ? kKnownNodeMaxBits : kKnownNodeDenseBits);
        EXPECT_EQ(KnownNode(known, 4 << kKnownNodeMaxBits), &node);
    }
}

// Four parts of one table of known nodes, as a writer's share of four
// intervals has them: each grows to a quarter of the table and no further,
// and fills only its own slots, every fourth, though all four remember the
// same values.
TEST(Tree, PartsOfATableOfKnownNodesKeepToTheirOwnSlots) {
    std::vector<KnownSlot> table(std::size_t{1} << kKnownNodeMaxBits);
    KnownNodes part[4];
    TREE node[4]{};
    for (unsigned j = 0; j < 4; ++j) StartOwnKnownNodes(part[j], table.data() + j, 2);
    for (std::uint32_t u = 1; u <= std::uint32_t{1} << kKnownNodeMaxBits; ++u) {
        for (unsigned j = 0; j < 4; ++j) {
            RememberNode(part[j], static_cast<std::int32_t>(u), &node[j]);
            ++part[j].found;
        }
    }
    for (unsigned j = 0; j < 4; ++j) {
        EXPECT_EQ(part[j].bits, kKnownNodeMaxBits - 2);
        EXPECT_EQ(KnownNode(part[j], 1 << kKnownNodeMaxBits), &node[j]);
    }
    std::size_t astray = 0;
    for (std::size_t s = 0; s < table.size(); ++s) astray += table[s].node == &node[s % 4] ? 0u : 1u;
    EXPECT_EQ(astray, 0u);
}

// The table of known nodes at the end of its sparse growth and past it:
// distinct values over the whole 32-bit range, each coming back a few
// times, enough to grow the table to its dense bits and then to take slots
// over from each other.
TEST(Tree, KnownNodeTableAtItsDenseBitsIsInsertOneByOne) {
    std::mt19937 rng(18);
    std::vector<std::int32_t> distinct(60000);
    for (std::int32_t& v : distinct) v = static_cast<std::int32_t>(rng());
    std::vector<std::int32_t> values;
    for (int round = 0; round < 4; ++round) {
        std::vector<std::int32_t> again = distinct;
        std::shuffle(again.begin(), again.end(), rng);
        values.insert(values.end(), again.begin(), again.end());
    }
    std::vector<void*> one_by_one_alloc;
    TREE* expected = Build(values, &one_by_one_alloc);
    TREE* got = nullptr;
    CountingState f{};
    {
        Recording rec;
        for (std::size_t done = 0; done < values.size(); done += kChunk) {
            const std::size_t k = std::min(kChunk, values.size() - done);
            ASSERT_EQ(InsertMany(&got, values.data() + done, k, &f).counted, k);
        }
    }
    EXPECT_EQ(f.known.bits, kKnownNodeDenseBits);
    std::vector<std::int32_t> got_order;
    std::vector<std::int32_t> expected_order;
    for (void* p : allocated) got_order.push_back(static_cast<TREE*>(p)->zn);
    for (void* p : one_by_one_alloc) expected_order.push_back(static_cast<TREE*>(p)->zn);
    EXPECT_EQ(got_order, expected_order);
    EXPECT_EQ(Listing(got), Listing(expected));
    EXPECT_TRUE(SameTree(expected, got));
    DestroyTreePlus(expected);
    DestroyTreePlus(got);
}

TREE* Find(TREE* t, std::int32_t v) {
    while (t != nullptr && t->zn != v) t = v < t->zn ? t->left : t->right;
    return t;
}

// Counts chunk with Insert, a value at a time, the heap failing after heap
// more allocations (-1: never), up to the first value that cannot be counted.
struct OneByOne {
    std::size_t counted;
    Counted why;
};
OneByOne InsertOneByOne(TREE** root, const std::vector<std::int32_t>& chunk, long heap) {
    OneByOne r{0, Counted::yes};
    allocations_left = heap;
    for (std::int32_t v : chunk) {
        r.why = Insert(root, v);
        if (r.why != Counted::yes) break;
        ++r.counted;
    }
    allocations_left = -1;
    return r;
}

// Where counting must stop: at the first value whose count would pass
// INT32_MAX, or that needs a node when the heap has none left. InsertMany
// counts exactly the values before it, as one Insert a value would.
TEST(Tree, InsertManyStopsWhereInsertWould) {
    OnEitherHeap([] {
        std::mt19937 rng(31337);
        for (int round = 0; round < 400; ++round) {
            std::vector<std::int32_t> base;
            std::vector<std::int32_t> chunk;
            if (round < 300) {
                for (int i = 0; i < 50; ++i) base.push_back(static_cast<std::int32_t>(rng() % 100));
                const int n = 1 + static_cast<int>(rng() % 3000);
                // A quarter of the rounds only repeat values of the base, which
                // the table knows: those chunks are counted through the direct
                // table of a small range, and their failures are its.
                for (int i = 0; i < n; ++i)
                    chunk.push_back(round % 4 == 0 ? base[rng() % base.size()]
                                                   : static_cast<std::int32_t>(rng() % (round % 2 ? 120 : 400)));
            } else {  // a deep tree, and the rest of its order, that fails somewhere
                const std::vector<std::int32_t> all = Order(kOrders[static_cast<std::size_t>(round) % std::size(kOrders)], 1500, static_cast<unsigned>(round));
                const std::size_t cut = 1 + rng() % (all.size() / 2);
                base.assign(all.begin(), all.begin() + static_cast<long>(cut));
                chunk.assign(all.begin() + static_cast<long>(cut), all.end());
            }
            const std::int32_t full = base[rng() % base.size()];
            const std::int32_t headroom = static_cast<std::int32_t>(rng() % 40);
            const long heap = round % 3 == 0 ? -1 : static_cast<long>(rng() % (round < 300 ? 60 : 1500));

            TREE* trees[2] = {Build(base), Build(base)};
            // Half the rounds count the base once more first, with InsertMany on
            // one side: the table of known nodes then knows its values, and the
            // chunk's failures meet values counted through the table.
            CountingState f{};
            if (round % 2 == 0) {
                for (std::int32_t v : base) Insert(&trees[0], v);
                ASSERT_EQ(InsertMany(&trees[1], base.data(), base.size(), &f).counted, base.size());
            }
            for (TREE* t : trees) {
                TREE* node = Find(t, full);
                ASSERT_NE(node, nullptr);
                node->kol = std::numeric_limits<std::int32_t>::max() - headroom;
            }

            const OneByOne plain = InsertOneByOne(&trees[0], chunk, heap);
            allocations_left = heap;
            const InsertManyResult r = InsertMany(&trees[1], chunk.data(), chunk.size(), &f);
            allocations_left = -1;

            ASSERT_EQ(r.counted, plain.counted) << "round " << round;
            ASSERT_EQ(r.why, plain.why) << "round " << round;
            ASSERT_EQ(Listing(trees[1]), Listing(trees[0])) << "round " << round;
            ASSERT_EQ(Shape(trees[1]), Shape(trees[0])) << "round " << round;
            for (TREE* t : trees) DestroyTreePlus(t);
        }
    });
}

// A tree's first chunk is counted in pieces: a failure at and around each
// piece's end, a node that cannot be had or a count that fills, stops
// where Insert stops, with the same tree.
TEST(Tree, FailuresAtTheFirstChunksPiecesAreInsertOneByOne) {
    OnEitherHeap([] {
        constexpr std::int32_t kFull = 7;
        std::mt19937 rng(4242);
        for (const std::size_t end : {kFirstPiece, 2 * kFirstPiece, std::size_t{8192},
                                      std::size_t{16384}, kChunk}) {
            for (const std::size_t at : {end - 1, end, end + 1}) {
                for (const bool memory : {true, false}) {
                    SCOPED_TRACE(testing::Message() << "at " << at << (memory ? ", no memory" : ", full count"));
                    // Distinct new values, so that each makes a node: with the
                    // heap's room for those before it, the value at fails.
                    std::vector<std::int32_t> chunk(end + 3);
                    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::int32_t>(100 + 3 * i);
                    std::shuffle(chunk.begin(), chunk.end(), rng);
                    if (!memory) chunk[at] = kFull;
                    const long heap = memory ? static_cast<long>(at) : -1;
                    TREE* trees[2] = {Build({kFull}), Build({kFull})};
                    for (TREE* t : trees) t->kol = std::numeric_limits<std::int32_t>::max();
                    const OneByOne plain = InsertOneByOne(&trees[0], chunk, heap);
                    allocations_left = heap;
                    CountingState f{};
                    const InsertManyResult r = InsertMany(&trees[1], chunk.data(), chunk.size(), &f);
                    allocations_left = -1;
                    EXPECT_EQ(plain.counted, at);
                    EXPECT_EQ(r.counted, plain.counted);
                    EXPECT_EQ(r.why, plain.why);
                    EXPECT_EQ(Listing(trees[1]), Listing(trees[0]));
                    EXPECT_EQ(Shape(trees[1]), Shape(trees[0]));
                    for (TREE* t : trees) DestroyTreePlus(t);
                }
            }
        }
    });
}

// A sorted chunk whose values all fall into one empty link is hung there
// as a chain; any other sorted chunk goes through the searching steps from
// where the sorted walk stopped. Each case is counted whole and in two
// halves (the second half from the finger the first leaves), with the heap
// running out at its start, inside it and at its last value: the same
// tree, order of allocation, count of nodes, sample of new values and
// first failure as one Insert a value.
TEST(Tree, SortedChunksAreInsertOneByOne) {
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    auto range = [](std::int32_t from, std::int32_t to, std::int32_t step) {
        std::vector<std::int32_t> v;
        for (std::int64_t x = from; step > 0 ? x <= to : x >= to; x += step) v.push_back(static_cast<std::int32_t>(x));
        return v;
    };
    auto between = [](const std::vector<std::int32_t>& run, std::int32_t known) {
        std::vector<std::int32_t> v;
        for (std::int32_t x : run) {
            v.push_back(x);
            v.push_back(known);
        }
        return v;
    };
    struct Case {
        const char* what;
        std::vector<std::int32_t> values;
    };
    const std::vector<Case> cases = {
        {"up into one gap", range(501, 749, 2)},
        {"down into one gap", range(749, 501, -2)},
        {"up across a node", range(600, 900, 3)},
        {"down across the root", range(1200, 800, -1)},
        {"up onto a node", range(700, 750, 5)},
        {"up past the largest", range(3000, 5000, 1)},
        {"down below the smallest", range(200, -100, -1)},
        {"up to the top of int32", range(kMax - 40, kMax, 1)},
        {"down to the bottom of int32", range(kMin + 40, kMin, -1)},
        {"one new value", {1234}},
        {"one value of the tree", {750}},
        {"up, then down at the end", [&] {
             auto v = range(501, 700, 1);
             v.push_back(600);
             return v;
         }()},
        {"two equal", {600, 600}},
        // A run between the values of a node the tree has, which the table
        // knows in the second half: the run of the values it does not know.
        {"up between a known value", between(range(501, 749, 2), 1000)},
        {"down between a known value", between(range(749, 501, -2), 250)},
        {"up across a node between a known value", between(range(600, 900, 3), 1000)},
    };
    // One case: the heap gives out after heap nodes (-1: never); whole or
    // in halves; and when fills, the count of each value of the tree met
    // three times or more fills at its third occurrence from the end.
    auto check = [&](const Case& c, long heap, bool halves, bool fills) {
        SCOPED_TRACE(testing::Message() << c.what << ", heap " << heap << (halves ? ", in halves" : "")
                                        << (fills ? ", counts fill" : ""));
        const std::vector<std::int32_t> base = {1000, 500, 1500, 250, 750, 2000};
        TREE* trees[2] = {Build(base), Build(base)};
        for (TREE* t : trees) {
            for (const std::int32_t v : base) {
                const auto times = std::count(c.values.begin(), c.values.end(), v);
                TREE* const node = Find(t, v);
                ASSERT_NE(node, nullptr);
                if (fills && times >= 3) node->kol = kMax - static_cast<std::int32_t>(times) + 3;
            }
        }
        auto* plain_sample = new ValueSample{};
        OneByOne plain{};
        {
            const Recording rec;
            plain = InsertOneByOne(&trees[0], c.values, heap);
        }
        std::vector<std::int32_t> plain_made;
        for (void* p : allocated) plain_made.push_back(static_cast<TREE*>(p)->zn);
        for (std::int32_t v : plain_made) SampleNewValue(*plain_sample, v);
        auto* sample = new ValueSample{};
        CountingState f{};
        f.sample = sample;
        std::size_t counted = 0;
        Counted why = Counted::yes;
        {
            const Recording rec;
            allocations_left = heap;
            const std::size_t first = halves ? c.values.size() / 2 : c.values.size();
            for (const auto& [at, k] : {std::pair{std::size_t{0}, first}, std::pair{first, c.values.size() - first}}) {
                if (k == 0 || why != Counted::yes) continue;
                const InsertManyResult r = InsertMany(&trees[1], c.values.data() + at, k, &f);
                counted += r.counted;
                why = r.why;
            }
            allocations_left = -1;
        }
        std::vector<std::int32_t> made;
        for (void* p : allocated) made.push_back(static_cast<TREE*>(p)->zn);
        EXPECT_EQ(counted, plain.counted);
        EXPECT_EQ(why, plain.why);
        EXPECT_EQ(made, plain_made);
        EXPECT_EQ(f.nodes, made.size());
        EXPECT_EQ(Shape(trees[1]), Shape(trees[0]));
        EXPECT_EQ(std::vector<std::int32_t>(sample->v, sample->v + sample->n),
                  std::vector<std::int32_t>(plain_sample->v, plain_sample->v + plain_sample->n));
        EXPECT_EQ(sample->seen, plain_sample->seen);
        for (TREE* t : trees) DestroyTreePlus(t);
        delete sample;
        delete plain_sample;
    };
    OnEitherHeap([&] {
        for (const Case& c : cases) {
            const long n = static_cast<long>(c.values.size());
            for (const long heap : {-1L, 0L, 1L, n / 2, n - 1})
                for (const bool halves : {false, true})
                    for (const bool fills : {false, true}) check(c, heap, halves, fills);
        }
    });
}

// A chunk of new values, with a value of the tree among them whose count
// fills: the chunk stops where Insert stops, and not one node is made for
// the new values after it, though they far outnumber the values found in
// the tree.
TEST(Tree, InsertManyMakesNoNodePastAFullCount) {
    OnEitherHeap([] {
        constexpr std::int32_t kFull = 250000;
        std::vector<std::int32_t> chunk;
        for (int i = 0; i < 200; ++i) {
            chunk.push_back(1000 + 7 * i);
            if (i % 20 == 0) chunk.push_back(kFull);
        }
        for (std::int32_t headroom : {0, 1, 5, 10}) {
            SCOPED_TRACE(headroom);
            TREE* trees[2] = {Build({500000, kFull, 750000}), Build({500000, kFull, 750000})};
            for (TREE* t : trees) {
                TREE* const node = Find(t, kFull);
                ASSERT_NE(node, nullptr);
                node->kol = std::numeric_limits<std::int32_t>::max() - headroom;
            }
            std::size_t plain_counted = 0;
            Counted plain_why = Counted::yes;
            std::size_t plain_made = 0;
            {
                const Recording rec;
                for (std::int32_t v : chunk) {
                    plain_why = Insert(&trees[0], v);
                    if (plain_why != Counted::yes) break;
                    ++plain_counted;
                }
                plain_made = allocated.size();
            }
            CountingState f{};
            InsertManyResult r{};
            std::size_t made = 0;
            {
                const Recording rec;
                r = InsertMany(&trees[1], chunk.data(), chunk.size(), &f);
                made = allocated.size();
            }
            EXPECT_EQ(r.counted, plain_counted);
            EXPECT_EQ(r.why, plain_why);
            EXPECT_EQ(made, plain_made);
            EXPECT_EQ(Listing(trees[1]), Listing(trees[0]));
            for (TREE* t : trees) DestroyTreePlus(t);
        }
    });
}

// The listing is out and the output closed before the first node is
// released, so that the next program of a pipeline sees the end of its
// input without waiting for the release.
TEST(Tree, OutputIsClosedBeforeTheRelease) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += std::to_string(i * 7919 % 10007 + 1) + " ";
    Reader in = MakeMemoryReader(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    char path[] = "/tmp/tally-listing-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    char buf[256];
    Writer out{fd, nullptr, buf, sizeof buf, 0, 0, false};
    open_at_release = fd;
    was_open_at_release = false;
    const int status = Tally(in, out);
    open_at_release = -1;
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(was_open_at_release);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the output is closed";
    unlink(path);
}

// The value reported when the heap runs out is exactly the first one that
// could not get a node, wherever it falls in a chunk.
TEST(Tree, OutOfMemoryNamesTheFirstValueWithoutANode) {
    std::string text;
    std::vector<std::int32_t> distinct;
    for (int i = 0; i < 3000; ++i) {
        const int v = i * 7919 % 10007 + 1;
        text += std::to_string(v) + " " + std::to_string(v) + " ";
        distinct.push_back(v);
    }
    for (long heap : {0L, 1L, 2L, 63L, 64L, 65L, 1000L, 2999L}) {
        Reader in = MakeMemoryReader(reinterpret_cast<const unsigned char*>(text.data()), text.size());
        TREE* mtree = nullptr;
        allocations_left = heap;
        const Outcome o = CountValues(in, &mtree);
        allocations_left = -1;
        EXPECT_EQ(o.counted, Counted::no_memory) << heap;
        EXPECT_EQ(o.value, distinct[static_cast<std::size_t>(heap)]) << heap;
        DestroyTreePlus(mtree);
    }
}

}  // namespace
