// The listing and the release in units walked side by side, against the
// plain walks: the same lines, the same nodes released in the same order,
// and the tree as it was after the listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "count/insert_many.h"
#include "heap_recorder.h"
#include "orders.h"
#include "tree/tree.h"
#include "walk/plan.h"
#include "walk/units.h"
#include "walk/units_on_threads.h"
#include "tree/value_sample.h"
#include "walk/walks.h"
#include "write/writer.h"

// The release order is seen through the test binary's operator delete.

namespace {

struct Built {
    TREE* root = nullptr;
    ValueSample* sample = new ValueSample{};
    ~Built() { delete sample; }
};

// Grows a tree as the program does, sampling the new values.
void Grow(Built& b, const std::vector<std::int32_t>& values) {
    CountingState f{};
    f.sample = b.sample;
    ASSERT_EQ(InsertMany(&b.root, values.data(), values.size(), &f).counted, values.size());
}

// The values of the nodes in the order a release frees them, through a map
// taken from the tree before.
std::vector<std::int32_t> ReleaseOrder(TREE* root, void (*release)(TREE*, void*), void* how) {
    std::unordered_map<const void*, std::int32_t> value_of;
    std::vector<const TREE*> todo{root};
    while (!todo.empty()) {
        const TREE* t = todo.back();
        todo.pop_back();
        if (t == nullptr) continue;
        value_of[t] = t->zn;
        todo.push_back(t->left);
        todo.push_back(t->right);
    }
    std::vector<void*> freed;
    freed.reserve(value_of.size());
    heap_recorder::released_to = &freed;
    release(root, how);
    heap_recorder::released_to = nullptr;
    std::vector<std::int32_t> order;
    for (void* p : freed) order.push_back(value_of.at(p));
    return order;
}

// The tree's links, each as (parent's value, child's value), and its size:
// taken before a release, to check the release's order by.
struct Shape {
    std::vector<std::pair<std::int32_t, std::int32_t>> links;
    std::size_t nodes = 0;
};

Shape ShapeOf(const TREE* root) {
    Shape s;
    std::vector<const TREE*> todo{root};
    while (!todo.empty()) {
        const TREE* t = todo.back();
        todo.pop_back();
        if (t == nullptr) continue;
        ++s.nodes;
        for (const TREE* child : {t->left, t->right}) {
            if (child == nullptr) continue;
            s.links.emplace_back(t->zn, child->zn);
            todo.push_back(child);
        }
    }
    return s;
}

// On several threads the release frees disjoint subtrees side by side: each
// node once, and each after its subtrees (the plain release's order is one
// such).
void ExpectEachAfterItsSubtrees(const Shape& shape, const std::vector<std::int32_t>& order) {
    std::unordered_map<std::int32_t, std::size_t> at;
    for (std::size_t i = 0; i < order.size(); ++i) ASSERT_TRUE(at.emplace(order[i], i).second) << order[i];
    ASSERT_EQ(order.size(), shape.nodes);
    for (const auto& [parent, child] : shape.links) {
        ASSERT_TRUE(at.contains(parent) && at.contains(child));
        ASSERT_LT(at.at(child), at.at(parent)) << parent << " went before its subtree";
    }
}

std::vector<std::vector<std::int32_t>> Inputs() {
    std::vector<std::vector<std::int32_t>> inputs;
    for (const char* kind : kOrders) inputs.push_back(Order(kind, 20000));
    std::mt19937 rng(5);
    std::vector<std::int32_t> few;
    for (int i = 0; i < 30000; ++i) few.push_back(static_cast<std::int32_t>(rng() % 2001) - 1000);
    inputs.push_back(few);
    std::vector<std::int32_t> one(100, 42);
    inputs.push_back(one);
    // A left spine far deeper than a listing walk keeps on its stack, each
    // node with a small subtree to its right: the walk borrows links below
    // its stack's depth, going right as well as left, and climbs back out.
    std::vector<std::int32_t> spine;
    for (std::int32_t v = 300000; v > 0; v -= 1000) spine.push_back(v);
    for (std::int32_t v = 300000; v > 0; v -= 1000)
        for (std::int32_t d : {500, 250, 750, 100, 900}) spine.push_back(v + d);
    inputs.push_back(spine);
    return inputs;
}

// How the units are walked: on one thread, or on several, each holding as
// much as it may before its turn, or as little as a line, so that it waits
// for its turn within a block and then writes or releases as it walks.
struct Walkers {
    unsigned threads;
    std::size_t held;
};
constexpr Walkers kWalkers[] = {{1, 0}, {2, kHeldByWalker}, {7, kHeldByWalker}, {2, 1}, {7, 5000}};

void List(const WalkUnit* units, std::size_t n, Writer& w, Walkers how) {
    if (how.threads == 1) {
        ASSERT_TRUE(ListUnits(units, n, w));
    } else {
        ASSERT_TRUE(ListUnitsOnThreads(units, n, w, how.threads, how.held));
    }
}

void Release(const WalkUnit* units, std::size_t n, Walkers how) {
    if (how.threads == 1) {
        ASSERT_TRUE(ReleaseUnits(units, n));
    } else {
        ASSERT_TRUE(ReleaseUnitsOnThreads(units, n, how.threads));
    }
}

// Units of every size, from one node to the whole tree, and so every mix
// of whole subtrees and nodes alone, of units that fill their buffers
// before their turn and units planned deeper than a plan may go; walked
// on one thread and on several.
TEST(Walk, UnitsListAndReleaseAsThePlainWalks) {
    static WalkUnit units[kMaxWalkUnits];
    const std::uint64_t kUnitNodes[] = {1, 3, 64, 5000, 1000000};
    std::size_t planned = 0;
    std::size_t most_units = 0;
    for (const std::vector<std::int32_t>& values : Inputs()) {
        for (std::uint64_t unit_nodes : kUnitNodes) {
            for (const Walkers how : kWalkers) {
                SCOPED_TRACE("first value " + std::to_string(values[0]) + ", units of " + std::to_string(unit_nodes) +
                             ", " + std::to_string(how.threads) + " threads holding " + std::to_string(how.held));
                Built plain;
                Built b;
                Grow(plain, values);
                Grow(b, values);
                std::size_t n = 0;
                if (!PlanWalk(b.root, *b.sample, unit_nodes, WalkOrder::listing, units, &n)) {
                    EXPECT_TRUE(n == 0);  // too deep at the top: the plain walk does it
                    DestroyTreePlus(plain.root);
                    DestroyTreePlus(b.root);
                    continue;
                }
                ++planned;
                most_units = std::max(most_units, n);
                std::string got;
                char buf[256];
                Writer w = MakeStringWriter(got, buf, sizeof buf);
                List(units, n, w, how);
                Flush(w);
                EXPECT_EQ(got, Listing(plain.root));
                EXPECT_TRUE(SameTree(plain.root, b.root)) << "the links are not all back";

                const Shape shape = ShapeOf(plain.root);
                const auto want = ReleaseOrder(plain.root, [](TREE* t, void*) { DestroyTreePlus(t); }, nullptr);
                if (!PlanWalk(b.root, *b.sample, unit_nodes, WalkOrder::release, units, &n)) {
                    DestroyTreePlus(b.root);
                    continue;
                }
                struct Plan {
                    const WalkUnit* units;
                    std::size_t n;
                    Walkers how;
                } plan{units, n, how};
                const auto order = ReleaseOrder(
                    b.root,
                    [](TREE*, void* p) {
                        const auto* planned_walk = static_cast<Plan*>(p);
                        Release(planned_walk->units, planned_walk->n, planned_walk->how);
                    },
                    &plan);
                if (how.threads == 1) {
                    EXPECT_EQ(order, want);
                } else {
                    ExpectEachAfterItsSubtrees(shape, order);
                }
            }
        }
    }
    // Most plans must succeed, some with many units, or the walks in units
    // are not what was tested.
    EXPECT_GE(planned, 2 * Inputs().size() * std::size(kWalkers));
    EXPECT_GE(most_units, 1000u);
}

// Each whole unit's nodes, by the unit's place in the plan: taken before a
// release that frees the units in the order their walks end, to check that
// each unit still goes in the plain release's order.
std::unordered_map<std::int32_t, std::size_t> UnitOfEachValue(const WalkUnit* units, std::size_t n) {
    std::unordered_map<std::int32_t, std::size_t> unit_of;
    for (std::size_t i = 0; i < n; ++i) {
        if (!units[i].whole) continue;
        std::vector<const TREE*> todo{units[i].node};
        while (!todo.empty()) {
            const TREE* t = todo.back();
            todo.pop_back();
            if (t == nullptr) continue;
            unit_of[t->zn] = i;
            todo.push_back(t->left);
            todo.push_back(t->right);
        }
    }
    return unit_of;
}

// Every node once, each after its subtrees, and each unit's nodes in the
// order the plain release frees them.
void ExpectUnitsInPlainOrder(const Shape& shape, const std::unordered_map<std::int32_t, std::size_t>& unit_of,
                             const std::vector<std::int32_t>& plain, const std::vector<std::int32_t>& order) {
    ExpectEachAfterItsSubtrees(shape, order);
    auto by_unit = [&](const std::vector<std::int32_t>& o) {
        std::unordered_map<std::size_t, std::vector<std::int32_t>> units;
        for (const std::int32_t v : o)
            if (const auto at = unit_of.find(v); at != unit_of.end()) units[at->second].push_back(v);
        return units;
    };
    EXPECT_TRUE(by_unit(order) == by_unit(plain)) << "a unit went in another order than the plain release's";
}

// A listing that releases each unit once it is listed, on one thread: the
// plain listing, and each unit released as the plain release releases it,
// the nodes alone after them in the release's plan.
TEST(Walk, ListingThatReleasesListsAsThePlainWalkAndReleasesEachUnitAsItDoes) {
    static WalkUnit units[kMaxWalkUnits];
    static WalkUnit release[kMaxWalkUnits];
    std::size_t spilled = 0;  // units larger than a slot's room for nodes
    for (const std::vector<std::int32_t>& values : Inputs()) {
        for (const std::uint64_t unit_nodes : {std::uint64_t{1}, std::uint64_t{64}, std::uint64_t{3000}, std::uint64_t{20000}}) {
            SCOPED_TRACE("first value " + std::to_string(values[0]) + ", units of " + std::to_string(unit_nodes));
            Built plain;
            Built b;
            Grow(plain, values);
            Grow(b, values);
            std::size_t n = 0;
            std::size_t listed = 0;
            if (!PlanWalk(b.root, *b.sample, unit_nodes, WalkOrder::release, release, &n)) {
                DestroyTreePlus(plain.root);
                DestroyTreePlus(b.root);
                continue;
            }
            ASSERT_TRUE(PlanWalk(b.root, *b.sample, unit_nodes, WalkOrder::listing, units, &listed));
            ASSERT_EQ(listed, n);
            const auto unit_of = UnitOfEachValue(units, n);
            for (std::size_t i = 0; i < n; ++i) spilled += units[i].whole && ShapeOf(units[i].node).nodes > 4096;
            const std::string want_listing = Listing(plain.root);
            const Shape shape = ShapeOf(plain.root);
            const auto want = ReleaseOrder(plain.root, [](TREE* t, void*) { DestroyTreePlus(t); }, nullptr);
            std::string got;
            got.reserve(want_listing.size());  // no frees of its own among the release's
            char buf[256];
            Writer w = MakeStringWriter(got, buf, sizeof buf);
            struct Plans {
                const WalkUnit* units;
                const WalkUnit* release;
                std::size_t n;
                Writer* w;
            } plans{units, release, n, &w};
            const auto order = ReleaseOrder(
                b.root,
                [](TREE*, void* p) {
                    const auto* a = static_cast<Plans*>(p);
                    ASSERT_TRUE(ListUnits(a->units, a->n, *a->w, true));
                    ReleaseNodesAlone(a->release, a->n);
                },
                &plans);
            Flush(w);
            EXPECT_EQ(got, want_listing);
            ExpectUnitsInPlainOrder(shape, unit_of, want, order);
        }
    }
    EXPECT_GE(spilled, 1u) << "no unit went the plain way";
}

// The program's entry points, on a tree large enough to be split, and on
// the deep orders, where the plan gives way to the plain walks; on one
// thread and on several.
TEST(Walk, MasAndDestroyTreePlusWithASample) {
    std::mt19937 rng(9);
    std::vector<std::vector<std::int32_t>> inputs(1);
    for (int i = 0; i < 1100000; ++i) inputs[0].push_back(static_cast<std::int32_t>(rng()));
    inputs.push_back(Order("ascending", 1100000));
    inputs.push_back(Order("descending", 1100000));
    inputs.push_back(Order("comb", 2200000));
    for (const auto& values : inputs) {
        // The deep orders are walked the plain way however many threads.
        const std::vector<unsigned> thread_counts =
            &values == &inputs[0] ? std::vector<unsigned>{1, 2, 7} : std::vector<unsigned>{1, 2};
        for (unsigned threads : thread_counts) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            Built plain;
            Built b;
            Grow(plain, values);
            Grow(b, values);
            std::string got;
            char buf[4096];
            Writer w = MakeStringWriter(got, buf, sizeof buf);
            Mas(b.root, w, *b.sample, threads);
            Flush(w);
            EXPECT_EQ(got, Listing(plain.root));
            EXPECT_TRUE(SameTree(plain.root, b.root));
            const Shape shape = ShapeOf(plain.root);
            const auto want = ReleaseOrder(plain.root, [](TREE* t, void*) { DestroyTreePlus(t); }, nullptr);
            struct Args {
                ValueSample* sample;
                unsigned threads;
            } args{b.sample, threads};
            const auto order = ReleaseOrder(
                b.root,
                [](TREE* t, void* p) {
                    const auto* a = static_cast<Args*>(p);
                    DestroyTreePlus(t, *a->sample, a->threads);
                },
                &args);
            if (threads == 1) {
                EXPECT_EQ(order, want);
            } else {
                ExpectEachAfterItsSubtrees(shape, order);
            }

            // Listed and released in one walk where that pays, else
            // listed, and released after.
            if (!(&values == &inputs[0] && threads <= 2) && !(&values == &inputs[1] && threads == 1)) continue;
            Built both;
            Grow(both, values);
            std::string listed;
            listed.reserve(got.size());  // no frees of its own among the release's
            Writer w2 = MakeStringWriter(listed, buf, sizeof buf);
            struct Both {
                ValueSample* sample;
                unsigned threads;
                Writer* w;
                bool at_once;
            } at{both.sample, threads, &w2, false};
            const auto order_both = ReleaseOrder(
                both.root,
                [](TREE* t, void* p) {
                    auto* a = static_cast<Both*>(p);
                    TREE* const left = MasReleasing(t, *a->w, *a->sample, a->threads);
                    a->at_once = left == nullptr;
                    Flush(*a->w);
                    if (left != nullptr) (void)DestroyTreePlus(left, *a->sample, a->threads);
                },
                &at);
            EXPECT_EQ(listed, got);
            ExpectEachAfterItsSubtrees(shape, order_both);
            EXPECT_EQ(at.at_once, threads == 1 && &values == &inputs[0]);
        }
    }
}

// The sample stays evenly spaced and bounded, however many values come.
TEST(Walk, SampleKeepsOneValueInTwoToTheShift) {
    auto* s = new ValueSample{};
    for (std::int32_t i = 1; i <= 1000000; ++i) SampleNewValue(*s, i);
    EXPECT_LE(s->n, kSampleCapacity);
    EXPECT_GT(s->n, kSampleCapacity / 2);
    for (std::size_t i = 0; i < s->n; ++i) ASSERT_EQ(s->v[i], static_cast<std::int32_t>((i + 1) << s->shift));
    delete s;
}

// Values offered a chunk at a time, of every size from none to several
// times the sample's room, make the sample that one at a time makes.
TEST(Walk, SampleInChunksIsTheSampleOneByOne) {
    auto* one = new ValueSample{};
    auto* chunked = new ValueSample{};
    std::mt19937 rng(7);
    const std::uint64_t kSizes[] = {0, 1, 2, 3, 31, 32768, 65535, 65536, 200001};
    std::int32_t next = 1;
    for (int round = 0; round < 60; ++round) {
        const std::uint64_t count = kSizes[rng() % std::size(kSizes)];
        const std::int32_t first = next;
        for (std::uint64_t k = 0; k < count; ++k) SampleNewValue(*one, next++);
        SampleNewValues(*chunked, count, [&](std::uint64_t k) { return first + static_cast<std::int32_t>(k); });
        ASSERT_EQ(chunked->seen, one->seen);
        ASSERT_EQ(chunked->shift, one->shift);
        ASSERT_EQ(chunked->n, one->n);
        ASSERT_TRUE(std::equal(one->v, one->v + one->n, chunked->v)) << "after " << one->seen << " values";
    }
    EXPECT_GT(one->shift, 4u);  // the sample filled and thinned out many times
    delete one;
    delete chunked;
}

// A sample started at the spacing it would have by the time the walks read
// it holds, from then on, the values of one started at the first: the
// walks cannot tell them apart.
TEST(Walk, SampleStartedLateIsTheSampleFromWhereItIsRead) {
    auto* first = new ValueSample{};
    auto* late = new ValueSample{};
    StartSample(*late, kWalkSplitFrom);
    // As late as it can: full just as the walks first read it.
    EXPECT_EQ(std::uint64_t{kSampleCapacity} << late->shift, kWalkSplitFrom);
    std::mt19937 rng(11);
    std::int32_t next = 1;
    while (first->seen < 3 * kWalkSplitFrom) {
        std::uint64_t count = rng() % 70000;
        if (first->seen < kWalkSplitFrom) count = std::min(count, kWalkSplitFrom - first->seen);
        const std::int32_t from = next;
        next += static_cast<std::int32_t>(count);
        for (ValueSample* s : {first, late})
            SampleNewValues(*s, count, [&](std::uint64_t k) { return from + static_cast<std::int32_t>(k); });
        if (first->seen < kWalkSplitFrom) continue;
        ASSERT_EQ(late->shift, first->shift);
        ASSERT_EQ(late->n, first->n);
        ASSERT_TRUE(std::equal(first->v, first->v + first->n, late->v)) << "after " << first->seen << " values";
    }
    delete first;
    delete late;
}

}  // namespace
