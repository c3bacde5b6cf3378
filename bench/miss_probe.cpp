// What the machine's memory serves at once: chains of dependent loads over
// a gigabyte (each load's address is the one before's value, as a tree
// walk's next node is in the node before), taking turns on one thread or on
// several. Prints the time a step, over all threads, for each number of
// chains a thread.
//
//   tally-miss-probe [THREADS]
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBytes = std::size_t{1} << 30;
constexpr std::size_t kLine = 64 / sizeof(std::uint64_t);
constexpr std::size_t kSteps = 4000000;

// Follows `chains` chains for kSteps steps in all, a step of each in turn.
std::uint64_t Follow(const std::uint64_t* mem, const std::vector<std::uint32_t>& order, std::size_t chains,
                     std::size_t offset) {
    std::vector<std::uint64_t> at(chains);
    for (std::size_t j = 0; j < chains; ++j) at[j] = order[(j * (order.size() / chains) + offset) % order.size()] * kLine;
    for (std::size_t s = 0; s < kSteps / chains; ++s)
        for (std::size_t j = 0; j < chains; ++j) at[j] = mem[at[j]];
    return std::accumulate(at.begin(), at.end(), std::uint64_t{0});
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned threads = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 1;
    void* const p = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED || threads == 0) return 1;
    (void)madvise(p, kBytes, MADV_HUGEPAGE);  // as tally's heap
    auto* const mem = static_cast<std::uint64_t*>(p);
    // One cycle through every line, in random order.
    std::vector<std::uint32_t> order(kBytes / 64);
    std::iota(order.begin(), order.end(), 0u);
    std::shuffle(order.begin(), order.end(), std::mt19937_64(1));
    for (std::size_t i = 0; i < order.size(); ++i) mem[order[i] * kLine] = order[(i + 1) % order.size()] * kLine;
    std::uint64_t sink = 0;
    for (const std::size_t chains : {std::size_t{1}, std::size_t{4}, std::size_t{8}, std::size_t{16}, std::size_t{24}, std::size_t{32}, std::size_t{48}}) {
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> pool;
        std::vector<std::uint64_t> sums(threads);
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&, t] { sums[t] = Follow(mem, order, chains, t * 7777); });
        for (auto& t : pool) t.join();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        for (auto x : sums) sink += x;
        std::printf("%u threads, %2zu chains each: %6.1f ns a step\n", threads, chains,
                    s * 1e9 / static_cast<double>(kSteps / chains * chains * threads));
    }
    return sink == 42 ? 2 : 0;  // keeps the loads
}
