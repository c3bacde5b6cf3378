// tally --merge: listings in, one listing out. Exact by construction: the
// merge of the listings of the parts of an input is the listing of the
// whole; and a bad listing is named, never merged silently.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "merge/listing.h"
#include "orders.h"
#include "run_child.h"

namespace {

// A directory of files that goes away with it.
struct TempDir {
    std::string path;
    std::vector<std::string> files;
    TempDir() {
        char dir[] = "/tmp/tally-merge-XXXXXX";
        if (mkdtemp(dir) == nullptr) std::abort();
        path = dir;
    }
    ~TempDir() {
        for (const std::string& f : files) unlink(f.c_str());
        rmdir(path.c_str());
    }
    std::string Write(const std::string& name, const std::string& text) {
        const std::string f = path + "/" + name;
        const int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(WriteAll(fd, text.data(), text.size()));
        close(fd);
        files.push_back(f);
        return f;
    }
};

std::string Numbers(const std::vector<std::int32_t>& v, std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t i = from; i < to; ++i) s += std::to_string(v[i]) + '\n';
    return s;
}

TEST(Merge, ListingLines) {
    struct Row {
        std::string text;
        bool ok;
        std::int32_t value = 0;
        std::int64_t count = 0;
    };
    const Row rows[] = {
        {"5 3", true, 5, 3},
        {"-2147483648 9223372036854775807", true, INT32_MIN, INT64_MAX},
        {"2147483647 1", true, INT32_MAX, 1},
        {"0 1", true, 0, 1},
        {"2147483648 1", false},  // past the 32-bit range
        {"-2147483649 1", false},
        {"5 9223372036854775808", false},
        {"5 0", false},
        {"5 -1", false},
        {"+5 1", false},
        {"-0 1", false},
        {"05 1", false},
        {"5 01", false},
        {"5  1", false},
        {" 5 1", false},
        {"5 1 ", false},
        {"5\t1", false},
        {"5 1\r", false},
        {"5", false},
        {"", false},
        {"- 1", false},
        {"x 1", false},
    };
    for (const Row& row : rows) {
        ListingLine l{};
        const bool ok = ParseListingLine(row.text.data(), row.text.data() + row.text.size(), &l);
        EXPECT_EQ(ok, row.ok) << '"' << row.text << '"';
        if (ok && row.ok) {
            EXPECT_EQ(l.value, row.value) << row.text;
            EXPECT_EQ(l.count, row.count) << row.text;
        }
    }
}

// The input cut into parts at random places; each part's listing from
// tally, from files or standard input; their merge must be the listing of
// the whole input.
TEST(Merge, IsTheListingOfTheWhole) {
    std::mt19937 rng(17);
    std::vector<std::vector<std::int32_t>> inputs;
    for (const char* kind : {"chainshuffle", "comb", "evenodd", "random", "ascending", "descending"})
        inputs.push_back(Order(kind, 3000));
    std::vector<std::int32_t> few;
    for (int i = 0; i < 20000; ++i) few.push_back(static_cast<std::int32_t>(rng() % 201) - 100);
    inputs.push_back(few);
    for (std::vector<std::int32_t>& v : inputs) std::erase(v, 0);  // a 0 would end a part early
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const std::vector<std::int32_t>& v = inputs[k];
        const Ran whole = RunTallyWith({}, Numbers(v, 0, v.size()));
        ASSERT_EQ(whole.status, 0);
        TempDir dir;
        std::vector<std::size_t> cuts{0, v.size()};
        for (auto parts = 1 + rng() % 8; parts > 1; --parts) cuts.push_back(rng() % (v.size() + 1));
        std::sort(cuts.begin(), cuts.end());
        std::vector<std::string> args{"--merge"};
        std::string piped;
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            const Ran part = RunTallyWith({}, Numbers(v, cuts[i], cuts[i + 1]));
            ASSERT_EQ(part.status, 0);
            if (i == 1) {  // one part through standard input
                piped = part.out;
                args.push_back("-");
            } else {
                args.push_back(dir.Write("part" + std::to_string(i), part.out));
            }
        }
        const Ran merged = RunTallyWith(args, piped);
        EXPECT_EQ(merged.err, "") << "input " << k;
        EXPECT_EQ(merged.status, 0) << "input " << k;
        EXPECT_EQ(merged.out, whole.out) << "input " << k << ", " << cuts.size() - 1 << " parts";
    }
}

// Sums are 64-bit: past INT32_MAX they are written in full, and merged
// listings merge again; past INT64_MAX the merge stops before that value.
TEST(Merge, CountsPastTheThirtyTwoBitRange) {
    TempDir dir;
    const std::string a = dir.Write("a", "-7 1\n5 2147483647\n9 4611686018427387904\n");
    const std::string b = dir.Write("b", "5 2147483647\n9 4611686018427387903\n");
    const std::string c = dir.Write("c", "5 2\n9 1\n11 1\n");
    Ran r = RunTallyWith({"--merge", a, b}, "");
    EXPECT_EQ(r.out, "-7 1\n5 4294967294\n9 9223372036854775807\n");
    EXPECT_EQ(r.status, 0);
    const std::string ab = dir.Write("ab", r.out);
    r = RunTallyWith({"--merge", ab, "-"}, "5 1\n");
    EXPECT_EQ(r.out, "-7 1\n5 4294967295\n9 9223372036854775807\n");
    r = RunTallyWith({"--merge", ab, c}, "");
    EXPECT_EQ(r.out, "-7 1\n5 4294967296\n");
    EXPECT_EQ(r.err, "tally: value 9: counted more than 9223372036854775807 times\n");
    EXPECT_EQ(r.status, 1);
}

// A listing that is not one stops the merge where it is found: the message
// names the file and the line, and what was written is the whole merge
// below the value the merge stopped at. Nothing is merged when a file
// cannot be opened.
TEST(Merge, BadInputIsNamed) {
    TempDir dir;
    const std::string good = dir.Write("good", "1 1\n3 1\n5 1\n7 1\n");
    struct Row {
        std::string listing;
        std::string out;
        std::string err;  // after "tally: FILE: "
    };
    const Row rows[] = {
        {"2 1\n4 x\n6 1\n", "1 1\n", "line 2: not a \"value count\" line: \"4 x\""},
        {"2 1\n4 1\r\n", "1 1\n", "line 2: not a \"value count\" line: \"4 1\\x0d\""},
        {"2 1\n+4 1\n", "1 1\n", "line 2: not a \"value count\" line: \"+4 1\""},
        {"2 1\n4 0\n", "1 1\n", "line 2: not a \"value count\" line: \"4 0\""},
        {"2 1\n\n", "1 1\n", "line 2: not a \"value count\" line: \"\""},
        {"2 1\n4 1111111111111111111111111111111111111\n", "1 1\n",
         "line 2: not a \"value count\" line: \"4 11111111111111\"..."},
        {"2 1\n6 1\n4 1\n", "1 1\n2 1\n3 1\n5 1\n", "line 3: value 4 after 6: not in ascending order"},
        {"2 1\n2 1\n", "1 1\n", "line 2: value 2 after 2: not in ascending order"},
        {"5 1\n-5 1\n", "1 1\n3 1\n", "line 2: value -5 after 5: not in ascending order"},
    };
    for (const Row& row : rows) {
        const std::string bad = dir.Write("bad", row.listing);
        const Ran r = RunTallyWith({"--merge", good, bad}, "");
        EXPECT_EQ(r.out, row.out) << row.listing;
        EXPECT_EQ(r.err, "tally: " + bad + ": " + row.err + "\n") << row.listing;
        EXPECT_EQ(r.status, 1) << row.listing;
    }
    Ran r = RunTallyWith({"--merge", good, dir.path + "/missing"}, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tally: " + dir.path + "/missing: No such file or directory\n");
    EXPECT_EQ(r.status, 1);
    r = RunTallyWith({"--merge", good, dir.path}, "");
    EXPECT_EQ(r.err, "tally: " + dir.path + ": Is a directory\n");
    EXPECT_EQ(r.status, 1);
    r = RunTallyWith({"--merge", "-"}, "3 1\nx\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tally: standard input: line 2: not a \"value count\" line: \"x\"\n");
    r = RunTallyWith({"--merge", "-", good, "-"}, "");
    EXPECT_EQ(r.err, "tally: standard input named more than once\nTry 'tally --help'.\n");
    EXPECT_EQ(r.status, 2);
    // Empty listings and a last line without its newline are listings.
    const std::string empty = dir.Write("empty", "");
    r = RunTallyWith({"--merge", empty, good, empty}, "");
    EXPECT_EQ(r.out, "1 1\n3 1\n5 1\n7 1\n");
    r = RunTallyWith({"--merge", good}, "");
    EXPECT_EQ(r.status, 0);
    r = RunTallyWith({"--merge", "-", good}, "2 1\n8 2");
    EXPECT_EQ(r.out, "1 1\n2 1\n3 1\n5 1\n7 1\n8 2\n");
    EXPECT_EQ(r.status, 0);
}

// A thousand inputs at once: under the usual limit of 1,024 open files,
// and under a soft limit far below it that tally raises towards a higher
// hard one, leaving room for its own descriptors. Where the hard limit is
// too low, the first input that cannot be opened is named, and nothing is
// listed.
TEST(Merge, AThousandInputsUnderTheLimitsOfOpenFiles) {
    TempDir dir;
    std::vector<std::string> args{"--merge"};
    std::string want;
    for (int i = 0; i < 1000; ++i) {
        args.push_back(dir.Write(std::to_string(i), std::to_string(i % 10) + " 1\n" + std::to_string(100 + i) + " 2\n"));
    }
    for (int v = 0; v < 10; ++v) want += std::to_string(v) + " 100\n";
    for (int i = 0; i < 1000; ++i) want += std::to_string(100 + i) + " 2\n";
    const struct {
        rlim_t soft;
        rlim_t hard;
        bool fits;
    } rows[] = {{1024, 1024, true}, {64, 4096, true}, {64, 1010, true}, {64, 64, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE("soft limit " + std::to_string(row.soft) + ", hard " + std::to_string(row.hard));
        Limits limits;
        limits.open_files = row.soft;
        limits.open_files_hard = row.hard;
        const Ran r = RunTallyWith(args, "", "", limits);
        if (row.fits) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(r.out == want) << "not the merge of every input";
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(": Too many open files\n"), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

// The longest line a listing can have, last, with and without its newline,
// arriving through a pipe in two reads cut at every place: it is a line
// like any other.
TEST(Merge, TheLongestLineLastInTwoReads) {
    const std::string longest = "-2147483647 9223372036854775807";
    for (const bool newline : {true, false}) {
        const std::string input = "-2147483648 1\n" + longest + (newline ? "\n" : "");
        for (std::size_t cut = 1; cut < input.size(); ++cut) {
            SCOPED_TRACE(std::string(newline ? "with" : "without") + " its newline, cut after " + std::to_string(cut));
            const Ran r = RunTallyFed(
                [&](int fd) {
                    ASSERT_TRUE(WriteAll(fd, input.data(), cut));
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    ASSERT_TRUE(WriteAll(fd, input.data() + cut, input.size() - cut));
                },
                {}, Input::pipe, {"--merge"});
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "-2147483648 1\n" + longest + "\n");
        }
    }
}

}  // namespace
