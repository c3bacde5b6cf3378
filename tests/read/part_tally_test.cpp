// A part's tally against counting its values one by one.
#include "read/part_tally.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

struct Tallied {
    std::size_t distinct;
    std::vector<std::int32_t> values;
    std::vector<std::uint32_t> counts;
    std::vector<std::uint32_t> first;
};

Tallied Tally(const std::vector<std::int32_t>& x) {
    static TallyTable table;  // not on the stack
    Tallied t{0, std::vector<std::int32_t>(kTallyMost), std::vector<std::uint32_t>(kTallyMost),
              std::vector<std::uint32_t>(kTallyMost)};
    t.distinct = TallyPart(x.data(), x.size(), table, TallyRoom{t.values.data(), t.counts.data(), t.first.data()});
    return t;
}

// Each distinct value once, in the order of first occurrence, with its
// occurrences and where it first came.
void ExpectTallyOf(const std::vector<std::int32_t>& x, const Tallied& t) {
    std::map<std::int32_t, std::uint32_t> count;
    std::vector<std::int32_t> order;
    std::vector<std::uint32_t> first;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (count[x[i]]++ == 0) {
            order.push_back(x[i]);
            first.push_back(static_cast<std::uint32_t>(i));
        }
    ASSERT_EQ(t.distinct, order.size());
    for (std::size_t d = 0; d < order.size(); ++d) {
        EXPECT_EQ(t.values[d], order[d]);
        EXPECT_EQ(t.counts[d], count[order[d]]);
        EXPECT_EQ(t.first[d], first[d]);
    }
}

std::vector<std::int32_t> Drawn(std::size_t n, std::uint32_t pool, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::int32_t> x;
    // Spread over the whole range, signs and extremes among them.
    for (std::size_t i = 0; i < n; ++i) x.push_back(static_cast<std::int32_t>((rng() % pool) * 2654435761u));
    return x;
}

TEST(PartTally, MatchesCountingOneByOne) {
    struct Case {
        std::size_t n;
        std::uint32_t pool;
    };
    // Around the look after kTallyLook values, and up to kTallyMost distinct.
    for (const Case c : {Case{1, 1}, Case{5, 3}, Case{kTallyLook - 1, 5000}, Case{kTallyLook, 40},
                         Case{kTallyLook + 1, 1500}, Case{60000, 1}, Case{60000, 40}, Case{131072, 1000}}) {
        SCOPED_TRACE(std::to_string(c.n) + " values of " + std::to_string(c.pool));
        const std::vector<std::int32_t> x = Drawn(c.n, c.pool, static_cast<std::uint32_t>(c.n));
        ExpectTallyOf(x, Tally(x));
    }
    // Few values up to the look, then all kTallyMost of the wider pool.
    std::vector<std::int32_t> x = Drawn(kTallyLook, 40, 1);
    const std::vector<std::int32_t> wide = Drawn(200000, static_cast<std::uint32_t>(kTallyMost), 2);
    x.insert(x.end(), wide.begin(), wide.end());
    ExpectTallyOf(x, Tally(x));
}

TEST(PartTally, GivesUpOnMostlyNewValuesAndLeavesTheTableEmpty) {
    std::vector<std::int32_t> distinct;
    for (std::int32_t v = 0; v < 3000; ++v) distinct.push_back(v);
    EXPECT_EQ(Tally(distinct).distinct, 0u) << "three in four new at the look";
    std::vector<std::int32_t> nearly = Drawn(kTallyLook, 1u << 30, 3);
    nearly.resize(kTallyLook / 4 * 3);
    for (std::size_t i = nearly.size(); i < kTallyLook + 10; ++i) nearly.push_back(nearly[i % 100]);
    ExpectTallyOf(nearly, Tally(nearly));
    // One past kTallyMost distinct, each twice so that the look passes.
    std::vector<std::int32_t> many;
    for (std::int32_t v = 0; v <= static_cast<std::int32_t>(kTallyMost); ++v) many.insert(many.end(), {v, v});
    EXPECT_EQ(Tally(many).distinct, 0u);
    many.resize(2 * kTallyMost);
    ExpectTallyOf(many, Tally(many));
    // The table holds nothing of the parts given up or tallied before.
    const std::vector<std::int32_t> small = {7, -7, 7, 0, 2147483647, -2147483647 - 1};
    ExpectTallyOf(small, Tally(small));
    EXPECT_EQ(Tally({}).distinct, 0u);
}

}  // namespace
