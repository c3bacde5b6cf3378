// The reader on its own: the number grammar, where it stops and why, and
// independence from how read(2) splits the input.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sys/processor.h"
#include "read/block_avx512_portable.h"
#include "read/block_paths.h"
#include "read/digits.h"
#include "read/reader.h"

namespace {

struct Parsed {
    std::vector<std::int32_t> values;
    Stop stop = Stop::more;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    std::string text;

    bool operator==(const Parsed&) const = default;
};

void PrintTo(const Parsed& p, std::ostream* os) {
    *os << "values {";
    for (std::int32_t v : p.values) *os << ' ' << v;
    *os << " } stop " << static_cast<int>(p.stop) << " at " << p.line << ':' << p.column << " \""
        << p.text << '"';
}

// Reads everything in chunks of chunk values, small by default so that
// chunks end anywhere, into an array with guard values past its end, which
// must never change.
Parsed ReadAll(Reader& r, std::size_t chunk = 3) {
    constexpr std::int32_t kGuard = 0x5EEDF00D;
    Parsed p;
    std::vector<std::int32_t> out(chunk + 8, kGuard);
    for (;;) {
        const ReadResult res = ReadValues(r, out.data(), chunk);
        for (std::size_t i = chunk; i < out.size(); ++i) EXPECT_EQ(out[i], kGuard) << "written past the chunk";
        p.values.insert(p.values.end(), out.begin(), out.begin() + static_cast<long>(res.count));
        if (res.stop != Stop::more) {
            p.stop = res.stop;
            break;
        }
    }
    if (p.stop == Stop::bad_text) {
        p.line = r.bad.line;
        p.column = r.bad.column;
        p.text.assign(reinterpret_cast<const char*>(r.bad.text), r.bad.length);
        if (r.bad.cut) p.text += "...";
    }
    return p;
}

Parsed FromMemory(const std::string& s) {
    Reader r = MakeMemoryReader(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return ReadAll(r);
}

struct Row {
    std::string input;
    std::vector<std::int32_t> values;
    Stop stop;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    std::string text = "";
};

// clang-format off
const Row kGrammar[] = {
    {"5 3 5 0", {5, 3, 5}, Stop::zero},
    {"", {}, Stop::end},
    {"  \n", {}, Stop::end},
    {"12", {12}, Stop::end},
    {"-12", {-12}, Stop::end},
    {"+0", {}, Stop::zero},
    {"-0 5", {}, Stop::zero},
    {"00012 +7\t-3\v\f\r\n0", {12, 7, -3}, Stop::zero},
    {"3-4+5 0", {3, -4, 5}, Stop::zero},
    {"0x10", {}, Stop::zero},
    {"2147483647 2147483648 4294967295 4294967296", {2147483647, -2147483648, -1}, Stop::zero},
    {"-2147483648 -2147483649 -4294967296", {-2147483648, 2147483647}, Stop::zero},
    {"18446744073709551617 0", {1}, Stop::zero},  // 2^64 + 1
    {"1 x", {1}, Stop::bad_text, 1, 3, "x"},
    {"1\n 2\n\n  -", {1, 2}, Stop::bad_text, 4, 3, "-"},
    {"1 + 2", {1}, Stop::bad_text, 1, 3, "+"},
    {"+-2", {}, Stop::bad_text, 1, 1, "+-2"},
    {"7.25", {7}, Stop::bad_text, 1, 2, ".25"},
    {"1 0123456789abcdefghijklmnopq", {1, 123456789}, Stop::bad_text, 1, 13, "abcdefghijklmnop..."},
    {std::string("\0", 1), {}, Stop::bad_text, 1, 1, std::string("\0", 1)},
    {"\xe2\x88\x92" "5", {}, Stop::bad_text, 1, 1, "\xe2\x88\x92" "5"},  // U+2212 minus sign
};
// clang-format on

TEST(Reader, Grammar) {
    for (const Row& row : kGrammar) {
        const Parsed want{row.values, row.stop, row.line, row.column, row.text};
        EXPECT_EQ(FromMemory(row.input), want) << '"' << row.input << '"';
    }
}

TEST(Reader, StopsRightAfterTheZero) {
    const std::string s = "4 00 rest";
    Reader r = MakeMemoryReader(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    ReadAll(r);
    EXPECT_EQ(ReadOffset(r), 4u);
}

// A pipe fed one chunk at a time: the writer waits until the reader has
// taken everything before it writes the next chunk, so each read(2) returns
// exactly one chunk. The store starts out full of digits, which a reader
// that looked past a read's end would take in.
Parsed ThroughPipe(const std::string& s, const std::vector<std::size_t>& chunks,
                   std::size_t store_size, std::size_t chunk = 5, const BlockPath& path = BestBlockPath()) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        std::size_t at = 0;
        for (std::size_t i = 0; at < s.size(); ++i) {
            const std::size_t k = std::min(chunks[i % chunks.size()], s.size() - at);
            for (;;) {
                int queued = 0;
                ioctl(fds[1], FIONREAD, &queued);
                if (queued == 0) break;
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
            if (write(fds[1], s.data() + at, k) != static_cast<ssize_t>(k)) break;
            at += k;
        }
        close(fds[1]);
    });
    std::vector<unsigned char> store(store_size, '7');
    Reader r = MakeFdReader(fds[0], store.data(), store.size());
    r.block = &path;
    Parsed p = ReadAll(r, chunk);
    // Let the writer finish even when the reader stopped early.
    std::vector<char> sink(4096);
    while (read(fds[0], sink.data(), sink.size()) > 0) {
    }
    writer.join();
    close(fds[0]);
    return p;
}

TEST(Reader, SameResultHoweverReadsSplitTheInput) {
    std::mt19937 rng(99);
    std::vector<std::string> inputs;
    for (const Row& row : kGrammar) inputs.push_back(row.input);
    inputs.push_back("1 22 -333 +4444 0055555\n-666666 7777777 88888888 999999999 " +
                     std::string(300, '1') + " x");
    inputs.push_back("\n\n\n12 \t 13\r\n -14 15 16 17 0");
    // Regression: a message quoted only the bytes the last read brought, so
    // a byte above 127 that ended a read was quoted alone.
    inputs.push_back("12 \xff" "6256 3 0");
    inputs.push_back("1 -x23456789abcdefghij 0");
    for (const std::string& s : inputs) {
        const Parsed want = FromMemory(s);
        std::vector<std::size_t> random_chunks;
        for (int i = 0; i < 64; ++i) random_chunks.push_back(1 + rng() % 9);
        // One byte a read; random sizes; reads that straddle a small store.
        EXPECT_EQ(ThroughPipe(s, {1}, 4096), want) << s;
        EXPECT_EQ(ThroughPipe(s, random_chunks, 4096), want) << s;
        EXPECT_EQ(ThroughPipe(s, {4096}, 7), want) << s;
        EXPECT_EQ(ThroughPipe(s, {3, 11}, 8), want) << s;
    }
}

// The word-at-a-time digit functions against a plain loop, on words mixing
// digits with the bytes around '0' and '9' and the high bytes where the
// arithmetic carries.
TEST(Reader, DigitWordsMatchAPlainLoop) {
    const unsigned char kBytes[] = {'0', '1', '5', '8', '9', '/', ':', ' ', '\n', '-', 0x00, 0x7f, 0x80, 0xb9, 0xba, 0xc6, 0xff};
    std::mt19937 rng(3);
    for (int round = 0; round < 200000; ++round) {
        unsigned char bytes[8];
        for (unsigned char& b : bytes) b = rng() % 3 != 0 ? static_cast<unsigned char>('0' + rng() % 10) : kBytes[rng() % sizeof kBytes];
        unsigned n = 0;
        while (n < 8 && bytes[n] >= '0' && bytes[n] <= '9') ++n;
        const std::uint64_t w = LoadWord(bytes);
        ASSERT_EQ(DigitCount(w), n);
        if (n == 0) continue;
        std::uint32_t value = 0;
        for (unsigned i = 0; i < n; ++i) value = value * 10 + (bytes[i] - '0');
        ASSERT_EQ(DigitsValue(w, n), value);
    }
}

// Through a 16-byte store the reader can only go a byte at a time.
Parsed ByteAtATime(const std::string& s) {
    const int fd = memfd_create("reader-test", 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    lseek(fd, 0, SEEK_SET);
    unsigned char store[16];
    Reader r = MakeFdReader(fd, store, sizeof store);
    Parsed p = ReadAll(r, 4);
    close(fd);
    return p;
}

// Text read from memory takes the word-at-a-time path wherever 24 bytes are
// left; read through a 16-byte buffer it never can. Both must agree on every
// value, the stop and its place.
TEST(Reader, FastPathMatchesByteAtATime) {
    std::mt19937 rng(8);
    static const char* const kPieces[] = {" ", "\n", "\t", "-", "+", "0", "7", "12345678", "99999999", "4294967296",
                                          "18446744073709551617", "00000000000000000001", "2147483648", "x", "--", "1.5"};
    for (int round = 0; round < 3000; ++round) {
        std::string s;
        const int pieces = static_cast<int>(rng() % 60);
        for (int i = 0; i < pieces; ++i) {
            s += kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
            if (rng() % 3 == 0) s += ' ';
        }
        EXPECT_EQ(ByteAtATime(s), FromMemory(s)) << s;
    }
}

// Each way of reading 64-byte blocks that the processor has; the others are
// skipped.
class BlockPaths : public testing::TestWithParam<const BlockPath*> {
protected:
    void SetUp() override {
        if (!BlockPathRuns(*GetParam())) GTEST_SKIP() << "this processor cannot take the path";
    }

    Reader Memory(const unsigned char* data, std::size_t size) const {
        Reader r = MakeMemoryReader(data, size);
        r.block = GetParam();
        return r;
    }
};

// The 64-byte block path, which only long input in large chunks reaches,
// against byte-at-a-time reading: long runs of numbers with one odd byte
// (next to the digits, DEL, NUL, above 127, a sign before white space or at
// a number's end) at every position of the first blocks, read in chunks
// that end anywhere near a block's worth of values.
TEST_P(BlockPaths, MatchesByteAtATime) {
    const std::string kOdd[] = {":", "/", "\x7f", std::string("\0", 1), "\x80", "\xff", "x", ".", "- ", "+\n", "-", "+",
                                "-\t1", "5:", "5/", "9\x7f", "--1", "0", "\x08", "\x0e", "\x1f", "!",
                                // and valid text, which moves every block after it
                                " ", "\n\n\n", "\r", "\v\f\t", "+7 ", "-12 ", "1234567890123 ", "0000000000000000009 "};
    std::mt19937 rng(64);
    // Numbers of up to seven digits; one digit each: a block of those holds
    // 32 numbers, the most there is room for; and of 1 to 20 digits, signed
    // or not, so that blocks hold numbers of every width, some too long for
    // a block; and of 1 to 4 digits, signed or not, leading zeros among
    // them, blocks of which are converted eight numbers at a time. Odd
    // bytes stop reading where they stand; the valid text reaches the end
    // of the input, each at another place in the last blocks.
    std::string runs[4];
    while (runs[0].size() < 600) {
        runs[0] += std::to_string(static_cast<int>(rng() % 1000000) + 1 - (rng() % 2 ? 1000001 : 0));
        runs[0] += rng() % 4 == 0 ? "\n" : " ";
    }
    while (runs[1].size() < 600) {
        runs[1] += static_cast<char>('1' + rng() % 9);
        runs[1] += ' ';
    }
    static const char* const kSigns[] = {"", "", "-", "+"};
    while (runs[2].size() < 600) {
        runs[2] += kSigns[rng() % 4];
        const auto digits = 1 + rng() % (rng() % 8 == 0 ? 20 : 10);
        for (unsigned i = 0; i < digits; ++i) runs[2] += static_cast<char>('0' + (i == 0 ? 1 + rng() % 9 : rng() % 10));
        runs[2] += rng() % 3 == 0 ? "\n" : " ";
    }
    while (runs[3].size() < 600) {
        runs[3] += kSigns[rng() % 4];
        const auto digits = 1 + rng() % 4;
        for (unsigned i = 0; i < digits; ++i) runs[3] += static_cast<char>('0' + (i + 1 == digits ? 1 + rng() % 9 : rng() % 10));
        runs[3] += rng() % 5 == 0 ? "\n" : " ";
    }
    const std::size_t kChunks[] = {29, 30, 31, 32, 33, 34, 40, 63, 64, 65, 100, 32768};
    // A page whose next page cannot be read: input copied to its very end
    // makes any read past the input a crash, in any build.
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* const pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<unsigned char*>(pages) + page, page, PROT_NONE), 0);
    for (const std::string& run : runs) {
        for (const std::string& odd : kOdd) {
            for (std::size_t at = 0; at < 200; ++at) {
                std::string s = run;
                s.insert(at, odd);
                const Parsed want = ByteAtATime(s);
                // Digits lie past the end of the input in memory: a block or a
                // word that reached over the end would take them in. And the
                // same at the end of the page, where reading over it crashes.
                const std::string padded = s + "98765432109876543210987654321098765432109876543210";
                ASSERT_LE(s.size(), page);
                unsigned char* const at_end = static_cast<unsigned char*>(pages) + page - s.size();
                std::memcpy(at_end, s.data(), s.size());
                for (std::size_t chunk : kChunks) {
                    Reader r = Memory(reinterpret_cast<const unsigned char*>(padded.data()), s.size());
                    ASSERT_EQ(ReadAll(r, chunk), want) << "odd byte(s) \"" << odd << "\" at " << at << ", chunk " << chunk;
                    Reader e = Memory(at_end, s.size());
                    ASSERT_EQ(ReadAll(e, chunk), want) << "odd byte(s) \"" << odd << "\" at " << at << ", chunk " << chunk;
                }
            }
        }
    }
    munmap(pages, 2 * page);
}

// Reads that end at every byte of a window around a long signed number and
// around bad text, digits lying past each read's end in the store: past the
// first read the store's own filling, past the second the long number that
// the first brought. Each path must stop at the end of what it was given and
// carry the number, the sign or the text over to the next read.
TEST_P(BlockPaths, ReadsEndingAtEveryByteNearALongNumberOrBadText) {
    const std::string lead(100, '1');
    const std::string kWindows[] = {
        "-1234567890123456789 42 0", "+0000000000000000042 -7 0", "9999999999999999999 x 5", "5 -- 7 0",
        "12 x1 0", "3 -12ab 4 0", "8 \xff" "6256 0", "4 abcdefghijklmnopqrstu 0", "6 -", "2 +",
    };
    for (const std::string& window : kWindows) {
        const std::string s = lead + " " + window;
        const Parsed want = FromMemory(s);
        for (std::size_t cut = lead.size() - 3; cut < s.size(); ++cut) {
            for (std::size_t chunk : {std::size_t{5}, std::size_t{32768}}) {
                EXPECT_EQ(ThroughPipe(s, {cut, s.size()}, 4096, chunk, *GetParam()), want)
                    << '"' << window << "\" read to byte " << cut << ", chunk " << chunk;
            }
        }
    }
}

// Regression: a block that fills the chunk exactly, where too little data is
// left for another block, made the reader take one more number past the
// chunk's end.
TEST_P(BlockPaths, ChunkFilledByTheLastBlockIsReturnedFull) {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "1 ";  // a block of 32 numbers, then 16 bytes
    for (std::size_t extra = 0; extra < 4; ++extra) {
        const std::string input = s + std::string(extra, ' ');
        Reader r = Memory(reinterpret_cast<const unsigned char*>(input.data()), input.size());
        const Parsed p = ReadAll(r, 32);
        EXPECT_EQ(p.values, std::vector<std::int32_t>(40, 1));
        EXPECT_EQ(p.stop, Stop::end);
    }
}

// Stretches of long numbers and of short ones, each longer than a path
// reads at a time in one loop, in turn and mixed block by block, some
// stretches ending in a number that fills the chunk, a bad byte or a 0.
TEST_P(BlockPaths, LongAndShortNumbersInTurnMatchByteAtATime) {
    std::mt19937 rng(96);
    auto numbers = [&](std::size_t bytes, unsigned most_digits) {
        std::string s;
        while (s.size() < bytes) {
            if (rng() % 3 == 0) s += '-';
            const auto digits = 1 + rng() % most_digits;
            for (unsigned i = 0; i < digits; ++i) s += static_cast<char>('1' + rng() % 9);
            s += rng() % 7 == 0 ? "\n" : " ";
        }
        return s;
    };
    std::string s;
    for (int stretch = 0; stretch < 12; ++stretch) {
        s += numbers(stretch % 3 == 0 ? 40000 : 3000 + rng() % 20000, stretch % 2 == 0 ? 12 : 4);
        if (stretch == 5) s += numbers(5000, 6);  // blocks of each kind side by side
    }
    const std::string kEnds[] = {"", "0 ", "12x ", "- "};
    for (const std::string& end : kEnds) {
        const std::string input = s + end + "77";
        const Parsed want = ByteAtATime(input);
        for (std::size_t chunk : {std::size_t{1000}, std::size_t{32768}}) {
            Reader r = Memory(reinterpret_cast<const unsigned char*>(input.data()), input.size());
            EXPECT_EQ(ReadAll(r, chunk), want) << "ending \"" << end << "\", chunk " << chunk;
        }
    }
}

// A name in a path's target that the processor check does not know would
// keep the path from ever being taken, everywhere, with no other sign.
TEST(Reader, EveryBlockPathNeedsOnlyWhatIsChecked) {
#if defined(__x86_64__)
    for (const BlockPath& path : kBlockPaths) {
        std::string_view rest = path.target;
        while (!rest.empty()) {
            const std::size_t comma = std::min(rest.find(','), rest.size());
            EXPECT_TRUE(FeatureKnown(rest.substr(0, comma))) << path.name << ": " << rest.substr(0, comma);
            rest.remove_prefix(std::min(comma + 1, rest.size()));
        }
    }
    EXPECT_TRUE(BlockPathRuns(kBlockPaths[std::size(kBlockPaths) - 1])) << "the last path must run everywhere";
#endif
}

std::string PathName(const testing::TestParamInfo<const BlockPath*>& path) { return path.param->name; }
#ifdef TALLY_HAVE_SIMDE
INSTANTIATE_TEST_SUITE_P(Reader, BlockPaths,
                         testing::Values(&kBlockPaths[0], &kBlockPaths[1], &kBlockPaths[2], &kPortableAvx512Path),
                         PathName);
#else
INSTANTIATE_TEST_SUITE_P(Reader, BlockPaths,
                         testing::Values(&kBlockPaths[0], &kBlockPaths[1], &kBlockPaths[2]), PathName);
#endif

// Every path is tested on every machine: the AVX-512 one, where the
// processor lacks it, on portable intrinsics (read/block_avx512_portable.cpp).
// Without them, this test names what goes untested.
TEST(Reader, EveryPathRunsHere) {
    for (const BlockPath& path : kBlockPaths) {
        if (BlockPathRuns(path)) continue;
#ifdef TALLY_HAVE_SIMDE
        if (std::strcmp(path.name, "avx512") == 0) continue;  // as avx512_portable
#endif
        const std::string why = std::string("the ") + path.name + " path runs nowhere here: this processor lacks " +
                                path.target + ", and the tests were built without SIMD Everywhere (libsimde-dev)";
        if (std::getenv("TALLY_REQUIRE_EVERY_PATH") != nullptr) FAIL() << why;
        GTEST_SKIP() << why;
    }
}

void OnSignal(int) {}

// A signal that lands while read(2) waits makes it fail with EINTR; the
// reader tries again instead of taking it for an error.
TEST(Reader, RetriesAReadInterruptedBySignal) {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;  // no SA_RESTART: read(2) returns EINTR
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::atomic<bool> reading{false};
    const pthread_t self = pthread_self();
    std::thread poker([&] {
        while (!reading) std::this_thread::yield();
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pthread_kill(self, SIGUSR1);
        }
        const char msg[] = "8 8 9 0";
        EXPECT_EQ(write(fds[1], msg, sizeof msg - 1), static_cast<ssize_t>(sizeof msg - 1));
        close(fds[1]);
    });
    unsigned char store[64];
    Reader r = MakeFdReader(fds[0], store, sizeof store);
    reading = true;
    const Parsed p = ReadAll(r);
    poker.join();
    close(fds[0]);
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(p.values, (std::vector<std::int32_t>{8, 8, 9}));
    EXPECT_EQ(p.stop, Stop::zero);
}

TEST(Reader, ReadErrorIsStopNotEnd) {
    const int dir = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    unsigned char store[16];
    Reader r = MakeFdReader(dir, store, sizeof store);
    const Parsed p = ReadAll(r);
    close(dir);
    EXPECT_EQ(p.stop, Stop::read_error);
    EXPECT_EQ(r.source.error, EISDIR);
}

}  // namespace
