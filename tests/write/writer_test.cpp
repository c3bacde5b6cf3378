// The writer: the line format and the checks on every write.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "write/writer.h"

namespace {

TEST(Writer, LineFormatMatchesPrintf) {
    std::mt19937 rng(5);
    std::vector<std::int32_t> values = {0, 1, -1, 9, 10, -10, 99, 100, INT_MAX, INT_MIN, INT_MIN + 1,
                                        999999999, 1000000000, -999999999, -1000000000};
    for (int i = 0; i < 10000; ++i) values.push_back(static_cast<std::int32_t>(rng()));
    for (std::int32_t v : values) {
        const std::int32_t count = v == INT_MIN ? INT_MAX : (v < 0 ? -v : v) | 1;
        char want[64];
        std::snprintf(want, sizeof want, "%d %d\n", v, count);
        char got[kMaxLine];
        const char* end = FormatLine(got, v, count);
        ASSERT_EQ(std::string(static_cast<const char*>(got), end), want);
    }
}

// A non-blocking pipe that a slow reader drains: write(2) makes partial
// progress and says EAGAIN; every byte must still arrive, in order.
TEST(Writer, ContinuesShortWritesAndWaitsOutEagain) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    std::string got;
    std::thread reader([&] {
        char buf[1000];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) {
            got.append(buf, static_cast<std::size_t>(n));
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    std::string want;
    static char buf[1 << 18];
    Writer w{fds[1], nullptr, buf, sizeof buf, 0, 0, false};
    for (int i = 0; i < 30000; ++i) {
        PutLine(w, i, i + 1);
        want += std::to_string(i) + " " + std::to_string(i + 1) + "\n";
    }
    EXPECT_TRUE(Flush(w));
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(w.error, 0);
    EXPECT_TRUE(got == want);
}

TEST(Writer, FirstErrorSticksAndLaterOutputIsDropped) {
    const int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    char buf[64];
    Writer w{fd, nullptr, buf, sizeof buf, 0, 0, false};
    for (int i = 0; i < 100; ++i) PutLine(w, i, 1);  // flushes along the way
    EXPECT_FALSE(Flush(w));
    EXPECT_EQ(w.error, ENOSPC);
    close(fd);
}

// After the first failed write, nothing more is even tried: the descriptor
// is made writable again behind the writer's back, and nothing arrives.
TEST(Writer, NothingIsWrittenAfterTheFirstFailure) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    char buf[64];
    Writer w{fd, nullptr, buf, sizeof buf, 0, 0, false};
    PutLine(w, 1, 1);
    EXPECT_FALSE(Flush(w));
    ASSERT_EQ(dup2(fds[1], fd), fd);
    for (int i = 0; i < 100; ++i) PutLine(w, i, 1);
    EXPECT_FALSE(Flush(w));
    EXPECT_FALSE(CloseOutput(w));
    EXPECT_EQ(w.error, ENOSPC);
    close(fds[1]);
    char got[16];
    EXPECT_EQ(read(fds[0], got, sizeof got), 0) << "bytes were written after the failure";
    close(fds[0]);
}

}  // namespace
