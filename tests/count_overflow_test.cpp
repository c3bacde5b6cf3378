// One value 2^31 times, generated on the fly into a pipe (4 GB; never on
// disk): the count stops at 2^31 - 1 instead of wrapping, and the run fails.
#include <gtest/gtest.h>

#include <string>

#include "run_child.h"

namespace {

TEST(CountOverflow, TwoToThe31CopiesOfOneValue) {
    const std::string block = [] {
        std::string b;
        for (int i = 0; i < (1 << 19); ++i) b += "7\n";
        return b;
    }();
    const Ran r = RunTallyFed([&](int fd) {
        for (int i = 0; i < (1 << 12); ++i)  // 2^12 blocks of 2^19 values
            if (!WriteAll(fd, block.data(), block.size())) return;
        WriteAll(fd, "0\n", 2);
    });
    EXPECT_EQ(r.out, "7 2147483647\n");
    EXPECT_EQ(r.err, "tally: value 7: counted more than 2147483647 times\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
