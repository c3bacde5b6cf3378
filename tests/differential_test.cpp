// Random inputs, fixed seed: tally's reading, counting and listing against
// the model, in-process for many inputs and as a process for some.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

#include "driver.h"
#include "model.h"
#include "run_child.h"

namespace {

std::string RandomInput(std::mt19937& rng) {
    static const char* const kSpace[] = {" ", "\n", "\t", "\r\n", "  \v", "\f"};
    // Bytes that are not part of a number, the ones next to the digits and
    // the signs before white space above all.
    static const std::string kOdd[] = {":", "/", "\x7f", std::string("\0", 1), "\x80", "\xff", ".", "x", "- ", "+\n", "-\t"};
    std::string s;
    // Long inputs reach the block reader: a number of them is read a
    // 64-byte block at a time.
    const int n = static_cast<int>(rng() % 8 == 0 ? rng() % 3000 : rng() % 200);
    const int odd_at = rng() % 3 == 0 ? static_cast<int>(rng() % static_cast<unsigned>(n + 1)) : -1;
    const int range = 1 << (rng() % 31);
    for (int i = 0; i < n; ++i) {
        if (i > 0 || rng() % 4 == 0) s += kSpace[rng() % 6];
        const auto pick = rng() % 100;
        if (pick < 3) s += "+";
        if (pick >= 3 && pick < 40) s += "-";
        if (pick >= 40 && pick < 45) s += std::string(rng() % 30, '0');
        if (pick >= 45 && pick < 48) {
            for (auto k = 10 + rng() % 40; k > 0; --k) s += static_cast<char>('0' + rng() % 10);
        } else if (pick >= 48 && pick < 52) {
            s += std::to_string(rng());  // full 32-bit range, and past it
        } else {
            s += std::to_string(1 + rng() % static_cast<unsigned>(range));
        }
        if (rng() % 400 == 0) s += "0";  // the end of the list, mid-input
        if (i == odd_at) s += kOdd[rng() % std::size(kOdd)];
    }
    const auto ending = rng() % 6;
    if (ending == 0) s += " 0 trailing text";
    if (ending == 1) s += " .5";
    if (ending == 2) s += " -";
    if (ending == 3) s += " \xff";
    return s;
}

TEST(Differential, AgainstModel) {
    std::mt19937 rng(20261215);
    for (int round = 0; round < 3000; ++round) {
        const std::string input = RandomInput(rng);
        const Model want = RunModel(input);

        // From memory, or from a file in reads of a random size.
        const bool pieces = round % 2 == 1;
        const int fd = pieces ? memfd_create("differential", 0) : -1;
        unsigned char store[512];
        Reader in = MakeMemoryReader(reinterpret_cast<const unsigned char*>(input.data()), input.size());
        if (pieces) {
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(WriteAll(fd, input.data(), input.size()));
            lseek(fd, 0, SEEK_SET);
            in = MakeFdReader(fd, store, 1 + rng() % sizeof store);
        }
        TREE* mtree = nullptr;
        const Outcome o = CountValues(in, &mtree);
        if (fd >= 0) close(fd);
        std::string listing;
        char buf[100];
        Writer w = MakeStringWriter(listing, buf, sizeof buf);
        if (mtree != nullptr) Mas(mtree, w);
        Flush(w);
        mtree = DestroyTreePlus(mtree);

        ASSERT_EQ(listing, want.listing) << input;
        switch (want.stop) {
            case Model::zero: ASSERT_EQ(o.stop, Stop::zero) << input; break;
            case Model::end: ASSERT_EQ(o.stop, Stop::end) << input; break;
            case Model::bad_text:
                ASSERT_EQ(o.stop, Stop::bad_text) << input;
                ASSERT_EQ(in.bad.offset, want.bad_offset) << input;
                {
                    const BadTextMessage m = DescribeBadText(in.bad, nullptr);
                    ASSERT_EQ(std::string("tally: ") + m.where + ": " + m.what + "\n", want.message) << input;
                }
                break;
        }
        if (round % 100 == 0) {
            const Ran r = RunTally(input, round % 200 == 0 ? Input::pipe : Input::file);
            ASSERT_EQ(r.out, want.listing) << input;
            ASSERT_EQ(r.status, want.stop == Model::bad_text ? 1 : 0) << input;
            if (round % 200 == 0) {  // through a pipe: from a file, the name leads the message
                ASSERT_EQ(r.err, want.message) << input;
            }
        }
    }
}

}  // namespace
