// The phases of one run, timed apart: counting (reading included), listing
// and release; and, when standard input is a regular file, reading alone,
// in a pass of its own before the run, which then reads the file again.
// Reads standard input as tally does and writes the listing to standard
// output (send it to /dev/null to time the walk, not a disk); prints the
// times on standard error.
//
//   tally-phases [THREADS] < input > /dev/null
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "driver.h"
#include "tree/value_sample.h"
#include "walk/walks.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned threads = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 1;
    static unsigned char store[1 << 17];
    double reading = -1;
    struct stat st {};
    if (fstat(0, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t start = lseek(0, 0, SEEK_CUR);
        Reader pass = MakeFdReader(0, store, sizeof store);
        const auto t0 = std::chrono::steady_clock::now();
        ValueSource source = OpenValues(pass, threads);
        for (Values v = NextValues(source);; v = NextValues(source)) {
            if (v.stop != Stop::more) break;
        }
        EndValues(source);
        reading = Seconds(t0);
        (void)lseek(0, start, SEEK_SET);
    }
    Reader in = MakeFdReader(0, store, sizeof store);
    static ValueSample sample;
    StartSample(sample, kWalkSplitFrom);
    TREE* mtree = nullptr;
    auto t = std::chrono::steady_clock::now();
    const Outcome o = CountValues(in, &mtree, &sample, threads);
    const double counting = Seconds(t);
    t = std::chrono::steady_clock::now();
    Writer& out = StandardOutput();
    // On one thread a large tree's release is mostly done by the listing's
    // walk, and timed with it; the release is what is left.
    if (mtree != nullptr) mtree = MasReleasing(mtree, out, sample, threads);
    const bool closed = CloseOutput(out);
    const double listing = Seconds(t);
    t = std::chrono::steady_clock::now();
    mtree = DestroyTreePlus(mtree, sample, threads);
    const double release = Seconds(t);
    if (reading >= 0) std::fprintf(stderr, "reading alone %.3f s, ", reading);
    std::fprintf(stderr, "counting %.3f s, listing %.3f s, release %.3f s\n", counting, listing, release);
    return Complete(o) && o.stop == Stop::zero && closed && mtree == nullptr ? 0 : 1;
}
