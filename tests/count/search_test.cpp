// The steps of counting a chunk, each against the plain operation it stands
// for, and the bound on the work of a chunk whatever the order of its values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "count/descend.h"
#include "count/group_descent.h"
#include "count/insert_many.h"
#include "count/lone_descent.h"
#include "orders.h"
#include "count/new_node_spots.h"
#include "count/search_helpers.h"
#include "count/sort_by_value.h"
#include "tree/tree.h"

namespace {

// The rooms the counting keeps for a chunk, kept here for the tests' whole
// run, as the counting keeps its own.
DescentScratch& DescentRoom() {
    static auto* room = new DescentScratch();
    return *room;
}

SpotScratch& SpotRoom() {
    static auto* room = new SpotScratch();
    return *room;
}

// DescendLone(s, n, v, node, place), with shares of the searches taken by
// the helpers of h as well when there are enough of them: the way the
// counting shares a round, which must fill the same entries of node and
// place and count the same visits as DescendLone alone.
std::uint64_t DescendLoneShared(SearchHelpers* h, const LoneSearch* s, std::size_t n, const std::int32_t* v,
                                TREE** node, Place* place) {
    if (h == nullptr || n < h->share_from || !OpenRound(h, s, v, node, place)) return DescendLone(s, n, v, node, place);
    return CloseRound(*h, n);
}

TREE* Build(const std::vector<std::int32_t>& values) {
    TREE* root = nullptr;
    for (std::int32_t v : values) EXPECT_EQ(Insert(&root, v), Counted::yes);
    return root;
}

std::size_t Size(const TREE* t) {
    std::size_t n = 0;
    std::vector<const TREE*> todo{t};
    while (!todo.empty()) {
        const TREE* x = todo.back();
        todo.pop_back();
        if (x == nullptr) continue;
        ++n;
        todo.push_back(x->left);
        todo.push_back(x->right);
    }
    return n;
}

// Each value's node and place are where its own search from the root stops.
void ExpectEachEndsAsAlone(TREE** root, const std::vector<std::int32_t>& v, const std::vector<TREE*>& node,
                           const std::vector<Place>& place, const std::string& what) {
    for (std::size_t i = 0; i < v.size(); ++i) {
        Place alone{root, kBelow, kAbove};
        WalkTogether(alone, v[i], v[i]);
        ASSERT_EQ(place[i].link, alone.link) << what << ", value " << v[i];
        ASSERT_EQ(place[i].lo, alone.lo) << what << ", value " << v[i];
        ASSERT_EQ(place[i].hi, alone.hi) << what << ", value " << v[i];
        ASSERT_EQ(node[i], *alone.link) << what << ", value " << v[i];
    }
}

TEST(Search, SortByValueIsStableAndSigned) {
    std::mt19937 rng(5);
    for (int round = 0; round < 50; ++round) {
        const std::size_t n = rng() % 3000;
        const unsigned range = round % 2 ? 50u : 0xFFFFFFFFu;  // many equal, or spread
        std::vector<std::uint64_t> keys(n);
        std::vector<std::uint64_t> spare(n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto v = static_cast<std::int32_t>(rng() % range) - (round % 4 < 2 ? 25 : 0);
            // Some rounds with the lowest 11 bits all alike: a pass skipped
            // before one that is not.
            keys[i] = ValueAt(round % 3 == 2 && range == 50u ? v * 2048 : v, static_cast<std::uint32_t>(i));
        }
        // Runs already in order, turned round, and turned round with
        // repeats, which must not be simply reversed.
        if (round % 5 >= 2) {
            std::vector<std::int32_t> v(n);
            for (std::size_t i = 0; i < n; ++i) v[i] = ValueOf(keys[i]);
            std::sort(v.begin(), v.end());
            if (round % 5 == 3) v.erase(std::unique(v.begin(), v.end()), v.end());
            if (round % 5 >= 3) std::reverse(v.begin(), v.end());
            keys.resize(v.size());
            for (std::size_t i = 0; i < v.size(); ++i) keys[i] = ValueAt(v[i], static_cast<std::uint32_t>(i));
        }
        std::vector<std::uint64_t> expected = keys;
        std::stable_sort(expected.begin(), expected.end(), [](std::uint64_t a, std::uint64_t b) {
            return ValueOf(a) < ValueOf(b);
        });
        SortByValue(keys.data(), spare.data(), keys.size());
        ASSERT_EQ(keys, expected) << "round " << round;
    }
}

TEST(Search, SplitPointIsLowerBound) {
    std::mt19937 rng(9);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::int32_t> v(rng() % 100);
        for (auto& x : v) x = static_cast<std::int32_t>(rng() % 200) - 100;
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        const std::size_t begin = v.empty() ? 0 : rng() % v.size();
        const std::size_t end = begin + (v.size() == begin ? 0 : rng() % (v.size() - begin + 1));
        for (std::int32_t z = -102; z <= 102; ++z) {
            const auto expected = static_cast<std::size_t>(
                std::lower_bound(v.begin() + static_cast<long>(begin), v.begin() + static_cast<long>(end), z) - v.begin());
            ASSERT_EQ(SplitPoint(v.data(), begin, end, z), expected) << "round " << round << " z " << z;
        }
    }
}

// Each value's place is where its own search, from the root, stops; and no
// node is looked at twice. With helpers, the lone searches are handed out
// as the descent finds them, from the first one on or from the hundredth,
// and the helpers wait for whole blocks; the result is the same.
TEST(Search, DescendGroupFindsWhatEachSearchFinds) {
    std::mt19937 rng(13);
    for (const char* kind : kOrders) {
        TREE* root = Build(Order(kind, 2000));
        const std::size_t nodes = Size(root);
        std::vector<std::int32_t> v;
        for (int i = 0; i < 3000; ++i) v.push_back(static_cast<std::int32_t>(rng() % 4200) - 100);
        v.push_back(std::numeric_limits<std::int32_t>::min());
        v.push_back(std::numeric_limits<std::int32_t>::max());
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        std::vector<TREE*> node(v.size());
        std::vector<Place> place(v.size());
        const std::uint64_t visits =
            DescendGroup(DescentRoom(), Place{&root, kBelow, kAbove}, v.data(), v.size(), node.data(), place.data());
        EXPECT_LE(visits, nodes) << kind;
        ExpectEachEndsAsAlone(&root, v, node, place, kind);
        for (const unsigned wanted : {1u, 6u}) {
            for (const std::size_t share_from : {1u, 100u}) {
                SearchHelpers helpers;
                helpers.wanted = wanted;
                helpers.share_from = share_from;
                for (int round = 0; round < 2; ++round) {
                    std::fill(node.begin(), node.end(), nullptr);
                    std::fill(place.begin(), place.end(), Place{});
                    EXPECT_EQ(DescendGroup(DescentRoom(), Place{&root, kBelow, kAbove}, v.data(), v.size(), node.data(), place.data(),
                                           &helpers),
                              visits);
                    ExpectEachEndsAsAlone(&root, v, node, place,
                                          std::string(kind) + ", shared with " + std::to_string(wanted));
                }
                StopSearchHelpers(helpers);
            }
        }
        DestroyTreePlus(root);
    }
}

// Lone searches, taking turns, end where each one alone ends: from the
// root or from a place part of the way down its path, fewer of them than
// take turns at once or many more, values present and absent; on one
// thread, and shared with 1 or 6 helpers, whatever their number.
TEST(Search, LoneSearchesEndWhereEachSearchEnds) {
    std::mt19937 rng(19);
    std::vector<std::int32_t> base;
    for (int i = 0; i < 3000; ++i) base.push_back(static_cast<std::int32_t>(rng() % 10000) * 2);
    TREE* root = Build(base);
    for (const std::size_t n : {0u, 1u, 7u, 24u, 25u, 2000u, 5000u}) {
        std::vector<std::int32_t> v(n);
        std::vector<LoneSearch> s(n);
        for (std::size_t i = 0; i < n; ++i) {
            v[i] = i % 2 ? base[rng() % base.size()] : static_cast<std::int32_t>(rng() % 20002) - 1;
            Place from{&root, kBelow, kAbove};
            for (auto steps = rng() % 12; steps > 0 && *from.link != nullptr && (*from.link)->zn != v[i]; --steps) {
                TREE* const at = *from.link;
                from = v[i] < at->zn ? LeftOf(from, at) : RightOf(from, at);
            }
            s[i] = LoneSearch{from, *from.link, static_cast<std::uint32_t>(i)};
        }
        std::shuffle(s.begin(), s.end(), rng);  // any order of turns
        std::vector<TREE*> node(n);
        std::vector<Place> place(n);
        const std::uint64_t visits = DescendLone(s.data(), n, v.data(), node.data(), place.data());
        ExpectEachEndsAsAlone(&root, v, node, place, std::to_string(n) + " searches");
        for (const unsigned wanted : {1u, 6u}) {
            SearchHelpers helpers;
            helpers.wanted = wanted;
            helpers.share_from = 1;
            for (int round = 0; round < 3; ++round) {  // the helpers wait between rounds
                std::fill(node.begin(), node.end(), nullptr);
                std::fill(place.begin(), place.end(), Place{});
                EXPECT_EQ(DescendLoneShared(&helpers, s.data(), n, v.data(), node.data(), place.data()), visits);
                ExpectEachEndsAsAlone(&root, v, node, place,
                                      std::to_string(n) + " searches shared with " + std::to_string(wanted));
            }
            StopSearchHelpers(helpers);
        }
    }
    DestroyTreePlus(root);
}

// A job handed to the helpers runs once, on a helper, and is done when
// AwaitBeside returns; rounds of searches before and after it are not
// disturbed, whatever the number of helpers. Helpers not yet started take
// no job.
TEST(Search, JobBesideRunsOnceOnAHelperBetweenRoundsOfSearches) {
    struct Job {
        int runs = 0;
        std::thread::id on;
    };
    const auto run = [](void* arg) {
        Job& job = *static_cast<Job*>(arg);
        ++job.runs;
        job.on = std::this_thread::get_id();
    };
    Job none;
    EXPECT_FALSE(StartBeside(nullptr, run, &none));
    SearchHelpers not_started;
    not_started.wanted = 1;
    EXPECT_FALSE(StartBeside(&not_started, run, &none));
    EXPECT_EQ(none.runs, 0);

    std::mt19937 rng(23);
    std::vector<std::int32_t> base;
    for (int i = 0; i < 3000; ++i) base.push_back(static_cast<std::int32_t>(rng() % 10000));
    TREE* root = Build(base);
    std::vector<std::int32_t> v(3000);
    for (std::int32_t& x : v) x = static_cast<std::int32_t>(rng() % 10001);
    std::vector<LoneSearch> s(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) s[i] = LoneSearch{Place{&root, kBelow, kAbove}, root, static_cast<std::uint32_t>(i)};
    for (const unsigned wanted : {1u, 6u}) {
        SearchHelpers helpers;
        helpers.wanted = wanted;
        helpers.share_from = 1;
        for (int round = 0; round < 4; ++round) {
            std::vector<TREE*> node(v.size());
            std::vector<Place> place(v.size());
            DescendLoneShared(&helpers, s.data(), s.size(), v.data(), node.data(), place.data());
            ExpectEachEndsAsAlone(&root, v, node, place, "searches shared with " + std::to_string(wanted));
            // One job after the searches, or two in a row.
            for (int jobs = 0; jobs <= round % 2; ++jobs) {
                Job job;
                ASSERT_TRUE(StartBeside(&helpers, run, &job));
                AwaitBeside(helpers);
                EXPECT_EQ(job.runs, 1);
                EXPECT_NE(job.on, std::this_thread::get_id());
            }
        }
        StopSearchHelpers(helpers);
    }
    DestroyTreePlus(root);
}

// New values hung where the plan says make the tree that inserting them one
// by one makes.
TEST(Search, PlanNewNodesPlacesAsInsertionWould) {
    std::mt19937 rng(17);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::int32_t> base;
        for (int i = 0; i < static_cast<int>(rng() % 40); ++i) base.push_back(static_cast<std::int32_t>(rng() % 1000) * 2);
        // Odd values are new whatever the base; in arrival order, repeats
        // removed.
        std::vector<std::int32_t> arriving;
        for (int i = 0; i < static_cast<int>(rng() % 300); ++i) {
            const auto x = static_cast<std::int32_t>(rng() % (round % 2 ? 60 : 2000)) * 2 + 1;
            if (std::find(arriving.begin(), arriving.end(), x) == arriving.end()) arriving.push_back(x);
        }
        TREE* planned = Build(base);
        TREE* expected = Build(base);
        for (std::int32_t x : arriving) Insert(&expected, x);

        std::vector<std::int32_t> sorted = arriving;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t k = sorted.size();
        std::vector<TREE*> node(k);
        std::vector<Place> place(k);
        DescendGroup(DescentRoom(), Place{&planned, kBelow, kAbove}, sorted.data(), k, node.data(), place.data());
        std::vector<TREE**> empty(k);
        std::vector<std::uint32_t> arrival(k);
        for (std::size_t i = 0; i < k; ++i) {
            empty[i] = place[i].link;
            arrival[i] = static_cast<std::uint32_t>(
                std::lower_bound(sorted.begin(), sorted.end(), arriving[i]) - sorted.begin());
        }
        std::vector<NewNodeSpot> spot(k);
        FindNewNodeSpots(empty.data(), arrival.data(), k, spot.data(), SpotRoom());
        std::vector<TREE*> made(k, nullptr);
        for (std::uint32_t i : arrival) {
            TREE* n = new TREE{sorted[i], 1, nullptr, nullptr};
            if (spot[i].parent == kNoParent) {
                ASSERT_EQ(*empty[i], nullptr) << "round " << round;
                *empty[i] = n;
            } else {
                TREE* p = made[spot[i].parent];
                ASSERT_NE(p, nullptr) << "round " << round << ": parent not made yet";
                TREE*& link = spot[i].right ? p->right : p->left;
                ASSERT_EQ(link, nullptr) << "round " << round;
                link = n;
            }
            made[i] = n;
        }
        ASSERT_TRUE(SameTree(expected, planned)) << "round " << round;
        DestroyTreePlus(planned);
        DestroyTreePlus(expected);
    }
}

// The bound on the work: a chunk looks at each node of the tree at most
// once, and at one node for each value it counts through the table; so
// counting v values in c chunks into a tree that ends with N nodes looks at
// no more than v + c * N nodes, whatever their order. The plain search
// would look at about N^2 / 4 on the chain orders.
TEST(Search, NodeVisitsAreBoundedWhateverTheOrder) {
    for (const char* kind : kOrders) {
        const std::vector<std::int32_t> values = Order(kind, 100000);
        TREE* root = nullptr;
        CountingState f{};
        std::uint64_t visits = 0;
        std::uint64_t chunks = 0;
        for (std::size_t at = 0; at < values.size(); at += kChunk) {
            const std::size_t k = std::min(kChunk, values.size() - at);
            const InsertManyResult r = InsertMany(&root, values.data() + at, k, &f);
            ASSERT_EQ(r.counted, k);
            visits += r.visits;
            ++chunks;
        }
        const std::size_t nodes = Size(root);
        EXPECT_LE(visits, values.size() + chunks * nodes) << kind;
        // Sorted input: each chunk starts from the last node of the one
        // before, a step or two above its empty link, not from the top of
        // the chain it has grown.
        if (std::string(kind) == "ascending" || std::string(kind) == "descending") {
            EXPECT_LE(visits, 2 * chunks) << kind;
        }
        RecordProperty(kind, std::to_string(visits));
        std::printf("%-13s %9zu values %4llu chunks %7zu nodes %11llu visits (%.2f a value)\n", kind,
                    values.size(), static_cast<unsigned long long>(chunks), nodes,
                    static_cast<unsigned long long>(visits),
                    static_cast<double>(visits) / static_cast<double>(values.size()));
        DestroyTreePlus(root);
    }
}

// Sorted chunks that the table of known nodes knows whole, deep in a
// chain, are counted there: the walk a sorted chunk takes before the table
// is asked stops short, and does not go down the chain again for each one.
TEST(Search, SortedChunksTheTableKnowsDoNotWalkTheChainEachTime) {
    constexpr std::int32_t kChain = 200000;
    constexpr std::size_t kRepeats = 20;
    // Every third value: wider than the direct table of a small range.
    std::vector<std::int32_t> top;
    for (std::int32_t v = kChain - 3 * static_cast<std::int32_t>(kChunk) + 3; v <= kChain; v += 3) top.push_back(v);
    const std::vector<std::int32_t> chain = Order("ascending", kChain);
    TREE* root = nullptr;
    CountingState f{};
    std::uint64_t visits = 0;
    for (std::size_t at = 0; at < chain.size(); at += kChunk) {
        const std::size_t k = std::min(kChunk, chain.size() - at);
        visits += InsertMany(&root, chain.data() + at, k, &f).visits;
    }
    for (std::size_t r = 0; r < kRepeats; ++r) {
        const InsertManyResult got = InsertMany(&root, top.data(), top.size(), &f);
        ASSERT_EQ(got.counted, top.size());
        visits += got.visits;
    }
    // Each value once, the chain down to the top values once (the first
    // time the table meets them), and a short walk a chunk.
    EXPECT_LE(visits, chain.size() + kRepeats * top.size() + static_cast<std::uint64_t>(kChain) + 64 * kRepeats);
    DestroyTreePlus(root);
}

}  // namespace
