// tally as a process: what a shell user sees on standard output, standard
// error and in the exit status.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orders.h"
#include "run_child.h"

namespace {

struct Case {
    const char* name;
    std::string input;
    std::string out;
    int status;
    std::string err;  // the message, without "tally: " and the newline
};

// A hundred 7s, then tail.
std::string LongRun(const std::string& tail) {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "7 ";
    return s + tail;
}

// clang-format off
const Case kCases[] = {
    {"road_of_one_input", "5 3 5 0", "3 1\n5 2\n", 0, ""},
    {"first_number_zero", "0 1 2", "", 0, ""},
    {"empty_input", "", "", 0, ""},
    {"only_white_space", " \t\n\v\f\r", "", 0, ""},
    {"nothing_after_the_zero_is_read", "1 2 3 0 4", "1 1\n2 1\n3 1\n", 0, ""},
    {"garbage_after_the_zero_is_not_examined", "1 2 0 garbage \xff", "1 1\n2 1\n", 0, ""},
    {"negatives", "-3 -3 7 0", "-3 2\n7 1\n", 0, ""},
    {"negative_listed_before_root", "2 -1 0", "-1 1\n2 1\n", 0, ""},
    {"any_white_space_layout", "4\n\n4\t 2\r\n\v\f2 4 0\n", "2 2\n4 3\n", 0, ""},
    {"plus_and_leading_zeros", "+8 008 -0", "8 2\n", 0, ""},
    {"hex_prefix_reads_as_zero", "5 0x10 6", "5 1\n", 0, ""},
    {"sign_separates_numbers", "3-4 0", "-4 1\n3 1\n", 0, ""},
    {"extremes", "2147483647 -2147483648 -2147483648 0",
     "-2147483648 2\n2147483647 1\n", 0, ""},
    {"wraps_modulo_2_to_32", "2147483648 4294967301 -4294967297 0",
     "-2147483648 1\n-1 1\n5 1\n", 0, ""},
    {"two_to_32_ends_the_list", "7 4294967296 8", "7 1\n", 0, ""},
    {"many_leading_zeros", std::string(100000, '0') + "7 0", "7 1\n", 0, ""},
    // 10^5000 is a multiple of 2^32: a 0.
    {"long_multiple_of_2_to_32_ends_the_list", "3 1" + std::string(5000, '0') + " 4",
     "3 1\n", 0, ""},
    {"end_of_input_ends_the_list", "9 8 9", "8 1\n9 2\n", 0, ""},
    {"end_of_input_right_after_digits", "12", "12 1\n", 0, ""},
    // Text that does not begin a number: the prefix is listed, exit 1.
    {"letters", "1 2 x1 3 0", "1 1\n2 1\n", 1, "line 1, column 5: not a number: \"x1\""},
    {"decimal_point", "4\n1.5 0", "1 1\n4 1\n", 1, "line 2, column 2: not a number: \".5\""},
    {"sign_then_space", "1 - 3 0", "1 1\n", 1, "line 1, column 3: not a number: \"-\""},
    {"lone_sign_at_end", "6 +", "6 1\n", 1, "line 1, column 3: not a number: \"+\""},
    {"double_sign", "--1 0", "", 1, "line 1, column 1: not a number: \"--1\""},
    {"nul_byte", std::string("1 \0 0", 5), "1 1\n", 1, "line 1, column 3: not a number: \"\\x00\""},
    {"byte_above_127", "\n\n  7 \xc3\xa9t\xc3\xa9", "7 1\n", 1,
     "line 3, column 5: not a number: \"\\xc3\\xa9t\\xc3\\xa9\""},
    {"quote_and_backslash_escaped", "a\"\\b", "", 1, "line 1, column 1: not a number: \"a\\\"\\\\b\""},
    {"long_text_cut", "1 abcdefghijklmnopqrstuvwxyz", "1 1\n", 1,
     "line 1, column 3: not a number: \"abcdefghijklmnop\"..."},
    {"del_and_control_bytes_escaped", "1 \x7f\x01\x1f 2", "1 1\n", 1,
     "line 1, column 3: not a number: \"\\x7f\\x01\\x1f\""},
    {"colon_after_digits", "1:2 0", "1 1\n", 1, "line 1, column 2: not a number: \":2\""},
    {"slash_after_digits", "12/3 0", "12 1\n", 1, "line 1, column 3: not a number: \"/3\""},
    // The same deep in a long run, where numbers are read a block at a time.
    {"colon_in_a_long_run", LongRun("1:2 0"), "1 1\n7 100\n", 1, "line 1, column 202: not a number: \":2\""},
    {"del_in_a_long_run", LongRun("1\x7f 0"), "1 1\n7 100\n", 1, "line 1, column 202: not a number: \"\\x7f\""},
    {"sign_before_space_in_a_long_run", LongRun("- 1 0"), "7 100\n", 1, "line 1, column 201: not a number: \"-\""},
    // Lines are counted 16 bytes a step, in byte counters that must not wrap.
    {"line_after_thousands_of_empty_lines", "1" + std::string(5000, '\n') + "1\r\v\f\n x", "1 2\n", 1,
     "line 5002, column 2: not a number: \"x\""},
};
// clang-format on

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Table : public testing::TestWithParam<Case> {};

// The thread counts every run of the tables is tried with: one, two, an
// odd number, and more than the machine is likely to have.
constexpr unsigned kThreadCounts[] = {1, 2, 7, 16};

TEST_P(Table, ThroughPipeAndFromFileOnEveryThreadCount) {
    const Case& c = GetParam();
    for (unsigned threads : kThreadCounts) {
        for (Input how : {Input::pipe, Input::file}) {
            SCOPED_TRACE(std::string(how == Input::pipe ? "pipe" : "file") + ", threads " + std::to_string(threads));
            Limits with;
            with.threads = threads;
            const Ran r = RunTally(c.input, how, Output::pipe, with);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.err, c.err.empty() ? "" : "tally: " + c.err + "\n");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, Table, testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Cli, ReadErrorIsExitOne) {
    // A directory on standard input: read(2) fails with EISDIR.
    const Ran r = RunTally("", Input::directory);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tally: standard input: Is a directory\n");
    EXPECT_EQ(r.status, 1);
}

TEST(Cli, FailedWriteIsExitOneReportedOnce) {
    std::string many;
    for (int i = 1; i <= 20000; ++i) many += std::to_string(i) + "\n";
    struct Row {
        Output to;
        std::string input;
        std::string err;
    };
    const Row rows[] = {
        {Output::dev_full, "1 2 3 0", "tally: standard output: No space left on device\n"},
        {Output::dev_full, many, "tally: standard output: No space left on device\n"},
        {Output::closed, "1 2 3 0", "tally: standard output: Bad file descriptor\n"},
    };
    for (const Row& row : rows) {
        const Ran r = RunTally(row.input, Input::pipe, row.to);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, row.err);
    }
    // Nothing to write: nothing failed.
    EXPECT_EQ(RunTally("0", Input::pipe, Output::closed).status, 0);
    EXPECT_EQ(RunTally("0", Input::pipe, Output::dev_full).status, 0);
}

// --help and --version write as the listing does: a full device or a
// closed output is exit 1 with its one message, as GNU's close_stdout
// makes it, never a silent success.
TEST(Cli, HelpAndVersionThatCannotBeWrittenAreExitOne) {
    const struct {
        const char* option;
        bool closed;
        const char* err;
    } rows[] = {
        {"--help", false, "tally: standard output: No space left on device\n"},
        {"--version", false, "tally: standard output: No space left on device\n"},
        {"--help", true, "tally: standard output: Bad file descriptor\n"},
        {"--version", true, "tally: standard output: Bad file descriptor\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.option) + (row.closed ? " to a closed output" : " to /dev/full"));
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int out = row.closed ? -1 : open("/dev/full", O_WRONLY | O_CLOEXEC);
        int err[2];
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        const int pid = SpawnTally({row.option}, in, out, err[1]);
        close(err[1]);
        const std::string message = Drain(err[0]);
        close(err[0]);
        int signal = 0;
        EXPECT_EQ(Reap(pid, &signal), 1);
        EXPECT_EQ(message, row.err);
        close(in);
        if (out >= 0) close(out);
    }
}

TEST(Cli, BadTextAndFailedWriteAreBothReported) {
    const Ran r = RunTally("1 x", Input::pipe, Output::dev_full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "tally: line 1, column 3: not a number: \"x\"\n"
              "tally: standard output: No space left on device\n");
}

// The listing comes as soon as the 0 has arrived, while the writer still
// holds the pipe open.
TEST(Cli, AnswersAtOnceWhenTheWriterKeepsThePipeOpen) {
    for (unsigned threads : kThreadCounts) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        Limits with;
        with.threads = threads;
        int to = -1;
        int from = -1;
        const int pid = StartTally(&to, &from, with);
        const std::string msg = "5 3 5 0\n";
        ASSERT_EQ(write(to, msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
        pollfd p{from, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 20000), 1) << "no listing while the pipe stays open";
        EXPECT_EQ(Drain(from), "3 1\n5 2\n");
        int sig = 0;
        EXPECT_EQ(Reap(pid, &sig), 0);
        close(to);
        close(from);
    }
}

// Standard input a non-blocking pipe, as an event loop or a terminal
// multiplexer may leave it, and a writer that sends its values in pieces a
// while apart, numbers cut between pieces: tally waits for each piece, and
// takes EAGAIN neither for the end of the input nor for an error.
TEST(Cli, NonBlockingPipeWithASlowWriter) {
    const std::vector<std::string> pieces = {"5 3 1", "2 -7\n5", " 3\n\n", "12", "0 9 ", "-", "7 0 rest"};
    for (unsigned threads : kThreadCounts) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        Limits with;
        with.threads = threads;
        const Ran r = RunTallyFed(
            [&](int fd) {
                for (const std::string& piece : pieces) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                    ASSERT_TRUE(WriteAll(fd, piece.data(), piece.size()));
                }
            },
            with, Input::nonblocking_pipe);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "-7 2\n3 2\n5 2\n9 1\n12 1\n120 1\n");
    }
}

// Through a pipe, many times more values than the reading thread's ring
// holds, with a writer now ahead of the reader and now behind it, sending
// pieces of every size: the listing of the whole input on every thread
// count, as from a writer that sends it all at once.
TEST(Cli, ReadAheadThroughAPipeOfManyRings) {
    std::mt19937 rng(23);
    std::map<std::int32_t, std::int64_t> counts;
    std::string text;
    for (int i = 0; i < 1'500'000; ++i) {  // some eleven rings' worth of chunks
        const auto v = static_cast<std::int32_t>(rng() % 400'000) - 100'000;
        if (v == 0) continue;
        ++counts[v];
        text += std::to_string(v);
        text += i % 13 == 0 ? "\n" : " ";
    }
    text += "0 rest\n";
    std::string listing;
    for (const auto& [v, c] : counts) listing += std::to_string(v) + " " + std::to_string(c) + "\n";
    for (unsigned threads : kThreadCounts) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        Limits with;
        with.threads = threads;
        const Ran at_once = RunTally(text, Input::pipe, Output::pipe, with);
        EXPECT_TRUE(at_once.out == listing) << "not the listing of the whole input";
        EXPECT_EQ(at_once.status, 0);
        std::mt19937 pace(threads);
        const Ran in_pieces = RunTallyFed(
            [&](int fd) {
                for (std::size_t at = 0, k = 0; at < text.size(); ++k) {
                    const std::size_t n = std::min<std::size_t>(text.size() - at, 1 + pace() % 9000);
                    if (!WriteAll(fd, text.data() + at, n)) return;
                    at += n;
                    if (k % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            },
            with);
        EXPECT_TRUE(in_pieces.out == listing) << "not the listing of the whole input";
        EXPECT_EQ(in_pieces.status, 0);
        EXPECT_EQ(in_pieces.err, "");
    }
}

// What `{ tally -T threads; cat; } < file` prints, the file holding input.
std::string RestAfterTally(const std::string& input, unsigned threads) {
    char path[] = "/tmp/tally-offset-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(WriteAll(fd, input.data(), input.size()));
    unlink(path);
    const std::string script =
        std::string("{ \"") + TallyPath() + "\" -T " + std::to_string(threads) + " >/dev/null 2>&1; cat; } <&3";
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    lseek(fd, 0, SEEK_SET);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, 3);
        dup2(out[1], 1);
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string rest = Drain(out[0]);
    int sig = 0;
    Reap(pid, &sig);
    close(out[0]);
    close(fd);
    return rest;
}

// { tally; cat; } < file: the next reader of the file starts right after
// the 0 (or at the bad text), however far tally's read went.
TEST(Cli, LeavesAFileOffsetRightAfterWhatItUsed) {
    struct Row {
        std::string input;
        std::string rest;
    };
    const std::string tail(200000, 'y');
    const Row rows[] = {
        {"5 3 5 0 rest of file\n", " rest of file\n"},
        {"1 0x10", "x10"},
        {"7 007 -0\n" + tail, "\n" + tail},
        {"4 9z 0", "z 0"},
        {"4 -x", "-x"},
    };
    for (const Row& row : rows)
        for (unsigned threads : kThreadCounts)
            EXPECT_EQ(RestAfterTally(row.input, threads), row.rest) << row.input.substr(0, 20) << ", threads " << threads;
}

// A file large enough to be read in parts side by side: the listing,
// the message with its line and column, the status and the offset are
// those of one thread, whether the run ends at a 0, at bad text far into a
// long line, or at the end.
TEST(Cli, LargeFileIsReadAlikeOnEveryThreadCount) {
    std::mt19937 rng(5);
    std::string body;
    for (int i = 0; i < 3200000; ++i) {  // 20 MB
        const auto v = static_cast<std::int32_t>(1 + rng() % 100000);  // never 0
        body += std::to_string(rng() % 2 == 0 ? v : -v);
        body += i % 9 == 8 ? "\n" : " ";
    }
    const std::string long_line(3 << 20, ' ');  // three parts without a newline
    const std::string inputs[] = {
        body + "0 rest\n",
        body + long_line + "12 x7 rest\n",
        body,
    };
    for (const std::string& input : inputs) {
        const Ran one = RunTally(input, Input::file);
        const std::string rest = RestAfterTally(input, 1);
        for (unsigned threads : {2u, 7u}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            Limits with;
            with.threads = threads;
            const Ran more = RunTally(input, Input::file, Output::pipe, with);
            EXPECT_EQ(more.out, one.out);
            EXPECT_EQ(more.err, one.err);
            EXPECT_EQ(more.status, one.status);
            EXPECT_EQ(RestAfterTally(input, threads), rest);
        }
    }
}

// Trees large enough to be counted on writers of their own, on every
// order, the hostile ones among them, through a pipe and from a file: the
// listing of a model, the message, the status and the file's offset, at
// every thread count.
TEST(Cli, LargeTreesAreCountedAlikeOnEveryThreadCount) {
    struct Row {
        std::vector<std::int32_t> values;
        std::string ending;
    };
    std::vector<Row> rows;
    std::mt19937 rng(8);
    std::vector<std::int32_t> random;
    for (int i = 0; i < 400000; ++i) {
        const auto v = static_cast<std::int32_t>(1 + rng() % 200000);
        random.push_back(rng() % 2 == 0 ? v : -v);
    }
    rows.push_back({random, "0 rest\n"});
    rows.push_back({random, "x7 rest\n"});
    rows.push_back({Order("ascending", 150000), "0\n"});
    rows.push_back({Order("descending", 150000), ""});
    rows.push_back({Order("chainshuffle", 100000), "0\n"});
    rows.push_back({Order("evenodd", 100000), "0\n"});
    rows.push_back({Order("comb", 200000), "0\n"});
    rows.push_back({Order("chainrandom", 20000), "0\n"});
    for (const Row& row : rows) {
        std::string input;
        std::map<std::int32_t, long> model;
        for (const std::int32_t v : row.values) {
            input += std::to_string(v) + "\n";
            ++model[v];
        }
        input += row.ending;
        std::string listing;
        for (const auto& [v, n] : model) listing += std::to_string(v) + " " + std::to_string(n) + "\n";
        const bool bad = row.ending.find('x') != std::string::npos;
        const std::string rest = RestAfterTally(input, 1);
        for (unsigned threads : kThreadCounts) {
            for (Input how : {Input::pipe, Input::file}) {
                SCOPED_TRACE(std::to_string(row.values.size()) + " values from " + std::to_string(row.values[0]) +
                             (how == Input::pipe ? ", pipe" : ", file") + ", threads " + std::to_string(threads));
                Limits with;
                with.threads = threads;
                const Ran r = RunTally(input, how, Output::pipe, with);
                EXPECT_TRUE(r.out == listing);
                EXPECT_EQ(r.status, bad ? 1 : 0);
                EXPECT_EQ(r.err.find("not a number: \"x7\"") != std::string::npos, bad) << r.err;
            }
            EXPECT_EQ(RestAfterTally(input, threads), rest);
        }
    }
}

// Values packed as densely as they can be, one digit and one space over
// and over: every edge of a part falls next to a value, or inside a run of
// values whose last is cut there, and a part holds the most values it can.
// Every thread count gives the listing of the digits' counts, or the
// message, and the offset of one thread.
TEST(Cli, DenselyPackedFileIsReadAlikeOnEveryThreadCount) {
    constexpr int kValues = 12'000'000;  // 24 MB
    std::string dense;
    dense.reserve(2 * kValues + 16);
    std::int64_t counts[10] = {};
    for (int i = 0; i < kValues; ++i) {
        const int digit = 1 + (i * 7 + i / 9) % 9;
        ++counts[digit];
        dense += static_cast<char>('0' + digit);
        dense += i % 4096 == 4095 ? '\n' : ' ';
    }
    std::string listing;
    for (int d = 1; d <= 9; ++d) listing += std::to_string(d) + " " + std::to_string(counts[d]) + "\n";
    const struct {
        std::string input;
        const char* name;
    } cases[] = {
        {dense + "0 rest\n", "ended by a 0"},
        {dense, "ended by the end of the file"},
        {dense + "x7 0", "ended by bad text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran one = RunTally(c.input, Input::file);
        EXPECT_TRUE(one.out == listing) << "not the digits' counts";
        const std::string rest = RestAfterTally(c.input, 1);
        for (unsigned threads : {2u, 7u}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            Limits with;
            with.threads = threads;
            const Ran more = RunTally(c.input, Input::file, Output::pipe, with);
            EXPECT_TRUE(more.out == one.out) << "not the listing of one thread";
            EXPECT_EQ(more.err, one.err);
            EXPECT_EQ(more.status, one.status);
            EXPECT_EQ(RestAfterTally(c.input, threads), rest);
        }
    }
}

// Deep trees are walked without recursion: with a 64 KiB stack, any walk
// that recursed once per level would overflow long before the end.
TEST(Cli, DeepChainsInSmallStack) {
    constexpr int kDepth = 50000;
    std::string up;
    std::string down;
    std::string zigzag;
    std::string listing;
    for (int i = 1; i <= kDepth; ++i) {
        up += std::to_string(i) + "\n";
        down += std::to_string(kDepth + 1 - i) + "\n";
        // 1, 50000, 2, 49999, ...: a chain that turns at every node.
        const int z = i % 2 == 1 ? (i + 1) / 2 : kDepth + 1 - i / 2;
        zigzag += std::to_string(z) + "\n";
        listing += std::to_string(i) + " 1\n";
    }
    Limits small;
    small.stack = 64 * 1024;
    for (unsigned threads : kThreadCounts) {
        small.threads = threads;
        for (const std::string* input : {&up, &down, &zigzag}) {
            const Ran r = RunTally(*input + "0\n", Input::pipe, Output::pipe, small);
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(r.out == listing) << "listing differs, threads " << threads;
        }
    }
}

TEST(Cli, OutOfMemoryIsReportedNotACrash) {
    if (UnderAddressSanitizer()) GTEST_SKIP() << "AddressSanitizer needs more address space";
    // Two million distinct values need 64 MB of nodes; allow room for about
    // half of them beside the program, on either heap (mimalloc maps its
    // memory 32 MiB at a time).
    std::string input;
    input.reserve(20'000'000);
    unsigned v = 12345;
    for (int i = 0; i < 2'000'000; ++i) {
        v = v * 1103515245u + 12345u;
        input += std::to_string(static_cast<int>(v | 1u)) + "\n";
    }
    for (const bool glibc_heap : {true, false}) {
        Limits tight;
        tight.address_space = glibc_heap ? 48u << 20 : 80u << 20;
        tight.glibc_heap = glibc_heap;
        for (unsigned threads : kThreadCounts) {
            for (Input how : {Input::pipe, Input::file}) {
                SCOPED_TRACE(std::string(glibc_heap ? "glibc's heap, " : "") +
                             (how == Input::pipe ? "pipe" : "file") + ", threads " + std::to_string(threads));
                tight.threads = threads;
                const Ran r = RunTally(input + "0\n", how, Output::pipe, tight);
                EXPECT_EQ(r.signal, 0);
                EXPECT_EQ(r.status, 1);
                EXPECT_NE(r.err.find(": out of memory\n"), std::string::npos) << r.err;
                EXPECT_FALSE(r.out.empty()) << "the values counted before are listed";
            }
        }
    }
}

// A run needs room for what it counts, not for the tables of a large run:
// those are mapped only when a run gets to them, and glibc's heap grows only
// by what it is asked for where the address space is limited. On glibc's
// malloc three values run in 16 MiB, where a small C++ program does, and
// 100,000 distinct values, some 3 MiB of nodes, in 40 MiB; mimalloc maps 32
// MiB at the first node, and the same runs complete in 48 and 64 MiB. Every
// thread count alike.
TEST(Cli, SmallRunsCompleteInLittleAddressSpace) {
    if (UnderAddressSanitizer()) GTEST_SKIP() << "AddressSanitizer needs more address space";
    std::string many;
    std::string many_listing;
    for (int i = 1; i <= 100'000; ++i) many_listing += std::to_string(i) + " 1\n";
    for (int i = 0; i < 100'000; ++i) many += std::to_string(1 + (i * 7919) % 100'000) + "\n";
    const struct {
        const char* name;
        std::string input;
        std::string listing;
        bool glibc_heap;
        rlim_t limit;
    } cases[] = {
        {"three values, glibc's heap", "5 3 5 0\n", "3 1\n5 2\n", true, rlim_t{16} << 20},
        {"100,000 distinct values, glibc's heap", many + "0\n", many_listing, true, rlim_t{40} << 20},
        {"three values", "5 3 5 0\n", "3 1\n5 2\n", false, rlim_t{48} << 20},
        {"100,000 distinct values", many + "0\n", many_listing, false, rlim_t{64} << 20},
    };
    for (const auto& c : cases) {
        for (unsigned threads : kThreadCounts) {
            for (Input how : {Input::pipe, Input::file}) {
                SCOPED_TRACE(std::string(c.name) + (how == Input::pipe ? ", pipe" : ", file") + ", threads " +
                             std::to_string(threads));
                Limits l;
                l.address_space = c.limit;
                l.threads = threads;
                l.glibc_heap = c.glibc_heap;
                const Ran r = RunTally(c.input, how, Output::pipe, l);
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, "");
                EXPECT_TRUE(r.out == c.listing) << "not the whole listing";
            }
        }
    }
}

// Standard error a non-blocking pipe that is full when tally writes its
// message, as a log collector may leave it: the message waits for room and
// arrives whole, as it does on a plain pipe.
TEST(Cli, MessageWaitsOutAFullNonBlockingStandardError) {
    struct Row {
        std::vector<std::string> args;
        std::string input;
    };
    const Row rows[] = {
        {{}, "1 x 0"},                        // bad text
        {{"--merge"}, "1 1\nx\n"},           // a bad listing line
        {{"--nope"}, ""},                     // a usage error
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        const Ran plain = RunTallyWith(row.args, row.input);
        ASSERT_FALSE(plain.err.empty());
        int in[2];
        int err[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(err), 0);
        ASSERT_EQ(fcntl(err[1], F_SETFL, O_NONBLOCK), 0);
        std::size_t filled = 0;
        const std::string block(4096, 'F');
        for (ssize_t n; (n = write(err[1], block.data(), block.size())) > 0;) filled += static_cast<std::size_t>(n);
        ASSERT_EQ(errno, EAGAIN);
        const int null = open("/dev/null", O_WRONLY);
        ASSERT_GE(null, 0);
        const int pid = SpawnTally(row.args, in[0], null, err[1]);
        close(null);
        close(in[0]);
        close(err[1]);
        ASSERT_TRUE(WriteAll(in[1], row.input.data(), row.input.size()));
        close(in[1]);
        // Long enough for tally to meet the full pipe before it drains.
        poll(nullptr, 0, 200);
        const std::string got = Drain(err[0]);
        close(err[0]);
        int signal = 0;
        EXPECT_EQ(Reap(pid, &signal), plain.status);
        ASSERT_GE(got.size(), filled);
        EXPECT_EQ(got.substr(filled), plain.err);
    }
}

}  // namespace

// Bad text that starts a few bytes before the end of the 128 KiB input
// buffer is still shown with its first 16 bytes and the "..." of a cut.
TEST(Cli, BadTextAtTheEndOfTheInputBuffer) {
    constexpr std::size_t kBuffer = 1 << 17;
    for (std::size_t before_end : {1u, 2u, 5u, 15u, 16u, 17u, 30u}) {
        const std::size_t length = kBuffer - before_end;
        std::string input;
        while (input.size() + 2 <= length) input += "1 ";
        if (input.size() < length) input += " ";
        input += "abcdefghijklmnopqrstuvwxyz 0";
        const Ran r = RunTally(input, Input::file);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "1 " + std::to_string(length / 2) + "\n");
        EXPECT_EQ(r.err, "tally: line 1, column " + std::to_string(length + 1) +
                             ": not a number: \"abcdefghijklmnop\"...\n")
            << before_end << " bytes before the end";
    }
}

// The command line: `tally [FILE]`, --help, --version and what is not
// understood. @F stands for a file holding "4 4 x 0", @D for a directory
// that also holds a file "-5" with "9 1 9 0 rest"; tally runs in @D.
TEST(Cli, CommandLineTable) {
    char dir[] = "/tmp/tally-args-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    const std::string f = d + "/numbers.txt";
    const std::string g = d + "/-5";
    for (const auto& [path, text] : {std::pair{f, "4 4 x 0"}, std::pair{g, "9 1 9 0 rest"}}) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(WriteAll(fd, text, std::strlen(text)));
        close(fd);
    }
    auto subst = [&](std::string s) {
        for (const auto& [key, value] : {std::pair{"@F", f}, std::pair{"@D", d}}) {
            for (std::size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, 2, value);
        }
        return s;
    };
    const std::string usage_head = "Usage: tally [-T N] [FILE]\n";
    const std::string try_help = "Try 'tally --help'.\n";
    struct Row {
        std::vector<std::string> args;
        std::string input;
        std::string out;  // a prefix, for --help
        std::string err;
        int status;
    };
    const Row rows[] = {
        {{}, "5 3 5 0", "3 1\n5 2\n", "", 0},
        {{"-"}, "5 3 5 0", "3 1\n5 2\n", "", 0},
        {{"-5"}, "1 1 0", "", "tally: invalid option -- '5'\n" + try_help, 2},
        {{"--", "-5"}, "7 0", "1 1\n9 2\n", "", 0},
        {{"./-5"}, "7 0", "1 1\n9 2\n", "", 0},
        {{"@F"}, "7 0", "4 2\n", "tally: @F: line 1, column 5: not a number: \"x\"\n", 1},
        {{"@D"}, "7 0", "", "tally: @D: Is a directory\n", 1},
        {{"@D/missing"}, "7 0", "", "tally: @D/missing: No such file or directory\n", 1},
        {{"--help"}, "7 0", usage_head, "", 0},
        {{"@F", "--help"}, "7 0", usage_head, "", 0},
        {{"--he"}, "7 0", usage_head, "", 0},
        {{"--version"}, "7 0", "tally 1.3.0\n", "", 0},
        {{"--help=yes"}, "7 0", "", "tally: option '--help' doesn't allow an argument\n" + try_help, 2},
        {{"--version=x"}, "7 0", "", "tally: option '--version' doesn't allow an argument\n" + try_help, 2},
        // The first of --help and --version wins, and nothing after it counts.
        {{"--help", "--version"}, "7 0", usage_head, "", 0},
        {{"--version", "--help"}, "7 0", "tally 1.3.0\n", "", 0},
        {{"--help", "--frobnicate", "@F", "@F"}, "7 0", usage_head, "", 0},
        {{"--frobnicate", "--help"}, "7 0", "", "tally: unrecognized option '--frobnicate'\n" + try_help, 2},
        // After --, an option is a file's name.
        {{"--", "--help"}, "7 0", "", "tally: --help: No such file or directory\n", 1},
        {{"--frobnicate"}, "7 0", "", "tally: unrecognized option '--frobnicate'\n" + try_help, 2},
        {{"-n"}, "7 0", "", "tally: invalid option -- 'n'\n" + try_help, 2},
        {{"@F", "-5"}, "7 0", "", "tally: invalid option -- '5'\n" + try_help, 2},
        {{"@F", "./-5"}, "7 0", "", "tally: extra operand './-5'\n" + try_help, 2},
        {{"-", "-"}, "7 0", "", "tally: extra operand '-'\n" + try_help, 2},
        // The number of threads changes nothing that can be seen.
        {{"-T", "2", "@F"}, "7 0", "4 2\n", "tally: @F: line 1, column 5: not a number: \"x\"\n", 1},
        {{"-T1"}, "5 3 5 0", "3 1\n5 2\n", "", 0},
        {{"--threads=7", "-"}, "5 3 5 0", "3 1\n5 2\n", "", 0},
        {{"--threads", "3", "--", "-5"}, "7 0", "1 1\n9 2\n", "", 0},
        {{"-T", "99999999999999999999999"}, "5 0", "5 1\n", "", 0},
        {{"-T", "0"}, "7 0", "", "tally: invalid number of threads: '0'\n" + try_help, 2},
        {{"--threads=-2"}, "7 0", "", "tally: invalid number of threads: '-2'\n" + try_help, 2},
        // Read as GNU tools read a count: decimal whatever its leading
        // zeros, blanks and a plus sign before it, nothing after it.
        {{"-T", "02"}, "7 0", "7 1\n", "", 0},
        {{"-T", "010"}, "7 0", "7 1\n", "", 0},
        {{"-T", "09"}, "7 0", "7 1\n", "", 0},  // no octal digit: decimal, not base-guessed
        {{"-T", "+2"}, "7 0", "7 1\n", "", 0},
        {{"--threads= \t+3"}, "7 0", "7 1\n", "", 0},
        {{"-T", "0x10"}, "7 0", "", "tally: invalid number of threads: '0x10'\n" + try_help, 2},
        {{"-T", "2 "}, "7 0", "", "tally: invalid number of threads: '2 '\n" + try_help, 2},
        {{"-T", "+-2"}, "7 0", "", "tally: invalid number of threads: '+-2'\n" + try_help, 2},
        {{"-T", "+ 2"}, "7 0", "", "tally: invalid number of threads: '+ 2'\n" + try_help, 2},
        {{"-T", " -2"}, "7 0", "", "tally: invalid number of threads: ' -2'\n" + try_help, 2},
        {{"-T", "00"}, "7 0", "", "tally: invalid number of threads: '00'\n" + try_help, 2},
        {{"-T", "2x"}, "7 0", "", "tally: invalid number of threads: '2x'\n" + try_help, 2},
        {{"--threads="}, "7 0", "", "tally: invalid number of threads: ''\n" + try_help, 2},
        {{"-T"}, "7 0", "", "tally: option requires an argument -- 'T'\n" + try_help, 2},
        {{"--threads"}, "7 0", "", "tally: option '--threads' requires an argument\n" + try_help, 2},
        {{"-T", "2", "--help"}, "7 0", usage_head, "", 0},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args;
        std::string shown;
        for (const std::string& a : row.args) {
            args.push_back(subst(a));
            shown += a + " ";
        }
        SCOPED_TRACE("tally " + shown);
        const Ran r = RunTallyWith(args, row.input, d);
        if (row.out == usage_head) {
            EXPECT_EQ(r.out.substr(0, usage_head.size()), usage_head);
            EXPECT_NE(r.out.find("Exit status"), std::string::npos);
        } else {
            EXPECT_EQ(r.out, subst(row.out));
        }
        EXPECT_EQ(r.err, subst(row.err));
        EXPECT_EQ(r.status, row.status);
    }
    unlink(f.c_str());
    unlink(g.c_str());
    rmdir(dir);
}
