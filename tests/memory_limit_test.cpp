// Under an address-space limit tally ends in one of two ways, at every
// limit: exit 0 with the whole listing, or exit 1 with one line on standard
// error, "tally: value N: out of memory", and exactly the listing of the
// values before N's first occurrence. Never a signal, never a second line.
// The limit is swept from the lowest at which the program starts to one
// where the run completes, through a pipe and from a file large enough to
// be read in parts, at 1, 2 and 7 threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <future>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "run_child.h"

namespace {

constexpr rlim_t kKiB = 1024;
constexpr rlim_t kStep = 512 * kKiB;  // below a thread's stack, its parts and the ring
// Past the threads, the parts and the first tables, the rest of the way up
// the tables to map are of 4 MiB and more, and the nodes fill what is left:
// swept more coarsely, as each run there counts more than a million values.
constexpr rlim_t kWideStep = 2048 * kKiB;
constexpr rlim_t kStepReach = 24 * 1024 * kKiB;
// Just past the lowest start the C++ runtime's own allocations fail one by
// one: swept closely there.
constexpr rlim_t kFineStep = 16 * kKiB;
constexpr rlim_t kFineReach = 2048 * kKiB;

// The step from limit, start being the lowest.
rlim_t StepFrom(rlim_t limit, rlim_t start) {
    if (limit - start < kFineReach) return kFineStep;
    return limit - start < kStepReach ? kStep : kWideStep;
}

struct Case {
    std::vector<std::int32_t> values;
    std::string text;
    // Where each value occurs, ascending; and each value's first position,
    // ascending: the listing of any first part of the input is checked
    // against them in one pass, without being built (hundreds of runs stop
    // part way, each after up to 1.6 million values).
    std::unordered_map<std::int32_t, std::vector<std::uint32_t>> at;
    std::vector<std::uint32_t> firsts;
};

// Random values, nearly all distinct, one a line, ended by a 0.
Case Make(std::size_t n, std::uint32_t seed) {
    Case in;
    std::mt19937 rng(seed);
    in.values.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::int32_t>(rng() | 1u);
        in.values.push_back(v);
        in.text += std::to_string(v) + "\n";
        std::vector<std::uint32_t>& positions = in.at[v];
        if (positions.empty()) in.firsts.push_back(static_cast<std::uint32_t>(i));
        positions.push_back(static_cast<std::uint32_t>(i));
    }
    in.text += "0\n";
    return in;
}

// Whether out is the listing of the first n values: one line for each value
// among them, ascending, with the times it occurs among them.
bool IsListingOfFirst(const Case& in, std::size_t n, const std::string& out) {
    const auto below = [n](const std::vector<std::uint32_t>& v) {
        return static_cast<std::size_t>(std::lower_bound(v.begin(), v.end(), n) - v.begin());
    };
    const std::size_t lines = below(in.firsts);
    std::size_t seen = 0;
    std::int64_t last = INT64_MIN;
    const char* p = out.data();
    const char* const end = p + out.size();
    while (p < end) {
        std::int32_t value = 0;
        std::int64_t count = 0;
        auto r = std::from_chars(p, end, value);
        if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ') return false;
        r = std::from_chars(r.ptr + 1, end, count);
        if (r.ec != std::errc() || r.ptr == end || *r.ptr != '\n') return false;
        p = r.ptr + 1;
        if (value <= last) return false;
        last = value;
        const auto it = in.at.find(value);
        if (it == in.at.end() || count == 0 || static_cast<std::size_t>(count) != below(it->second)) return false;
        ++seen;
    }
    return seen == lines;
}

// The listing of the first n values.
std::string ListingOf(const std::vector<std::int32_t>& values, std::size_t n) {
    std::map<std::int32_t, std::int64_t> counts;
    for (std::size_t i = 0; i < n; ++i) ++counts[values[i]];
    std::string out;
    for (const auto& [v, c] : counts) out += std::to_string(v) + " " + std::to_string(c) + "\n";
    return out;
}

// What is wrong with run r of in, or nothing.
std::string Judge(const Case& in, const std::string& whole, const Ran& r) {
    if (r.signal != 0) return "killed by signal " + std::to_string(r.signal) + ": " + r.err;
    if (r.status == 0) return r.out == whole && r.err.empty() ? "" : "exit 0 without the whole listing: " + r.err;
    if (r.status != 1) return "exit " + std::to_string(r.status) + ": " + r.err;
    const std::string head = "tally: value ";
    const std::string tail = ": out of memory\n";
    if (r.err.rfind(head, 0) != 0 || r.err.size() < head.size() + tail.size() ||
        r.err.compare(r.err.size() - tail.size(), tail.size(), tail) != 0 ||
        std::count(r.err.begin(), r.err.end(), '\n') != 1)
        return "exit 1 with another message: " + r.err;
    const auto value = static_cast<std::int32_t>(std::stol(r.err.substr(head.size())));
    const auto first = std::find(in.values.begin(), in.values.end(), value);
    if (first == in.values.end()) return "named a value not in the input: " + r.err;
    const auto before = static_cast<std::size_t>(first - in.values.begin());
    return IsListingOfFirst(in, before, r.out) ? "" : "not the listing of the values before it: " + r.err;
}

// The lowest limit, to a fine step, at which tally starts and answers.
rlim_t LowestStart() {
    rlim_t low = kFineStep;
    rlim_t high = 1024 * 1024 * kKiB;
    while (high - low > kFineStep) {
        const rlim_t mid = (low + high) / 2 / kFineStep * kFineStep;
        Limits l;
        l.address_space = mid;
        (RunTallyWith({"--version"}, "", "", l).status == 0 ? high : low) = mid;
    }
    return high;
}

TEST(MemoryLimit, EveryLimitEndsWithTheWholeListingOrOneMessage) {
    if (UnderAddressSanitizer()) GTEST_SKIP() << "the sanitizers need more address space";
    // About 51 MB of nodes, and a file of some 18 MB, which is read in parts:
    // the run completes at some 110 MiB.
    const Case in = Make(1'600'000, 2026);
    const std::string whole = ListingOf(in.values, in.values.size());
    const rlim_t start = LowestStart();
    for (unsigned threads : {1u, 2u, 7u}) {
        for (Input how : {Input::pipe, Input::file}) {
            SCOPED_TRACE(std::string(how == Input::pipe ? "pipe" : "file") + ", threads " +
                         std::to_string(threads));
            // Runs a few limits at a time; stops a little past the first
            // limit at which the run completes.
            bool completed = false;
            rlim_t limit = start;
            for (int failures = 0; !completed && limit < 4096 * 1024 * kKiB && failures < 5;) {
                std::vector<std::pair<rlim_t, std::future<Ran>>> runs;
                for (int k = 0; k < 4; ++k, limit += StepFrom(limit, start)) {
                    Limits l;
                    l.address_space = limit;
                    l.threads = threads;
                    runs.emplace_back(limit, std::async(std::launch::async, [&in, how, l] {
                        return RunTally(in.text, how, Output::pipe, l);
                    }));
                }
                for (auto& [at, run] : runs) {
                    const Ran r = run.get();
                    const std::string wrong = Judge(in, whole, r);
                    if (!wrong.empty()) {
                        ADD_FAILURE() << "under a limit of " << at / kKiB << " KiB: " << wrong;
                        ++failures;
                    }
                    completed = completed || (r.status == 0 && wrong.empty());
                }
            }
            EXPECT_TRUE(completed) << "no limit let the run complete";
        }
    }
}

}  // namespace
