#include "count/sort_by_value.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr unsigned kDigitBits = 11;
constexpr unsigned kDigits = 1u << kDigitBits;
constexpr unsigned kPasses = 3;  // 11 + 11 + 10 bits

}  // namespace

void SortByValue(std::uint64_t* keys, std::uint64_t* tmp, std::size_t n) {
    if (n < 2) return;
    // Sorted input comes in sorted chunks: ascending ones are done (the
    // positions rise too), strictly descending ones only turn round.
    if (std::is_sorted(keys, keys + n, [](std::uint64_t a, std::uint64_t b) { return a >> 32 < b >> 32; }))
        return;
    if (std::is_sorted(keys, keys + n, [](std::uint64_t a, std::uint64_t b) { return a >> 32 >= b >> 32; })) {
        std::reverse(keys, keys + n);
        return;
    }
    // Three passes of 11 bits where four of 8 took a third longer: a
    // chunk's 32,768 keys make some 16 of each of the 2,048 digits, still
    // runs of whole lines in the scattering, and a pass fewer.
    // The thread's own: writers of the tree's parts sort side by side.
    thread_local std::uint32_t count[kPasses][kDigits];
    for (auto& digits : count) std::fill(std::begin(digits), std::end(digits), 0u);
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint32_t>(keys[i] >> 32);
        for (unsigned b = 0; b < kPasses; ++b) ++count[b][(v >> (kDigitBits * b)) & (kDigits - 1)];
    }
    std::uint64_t* from = keys;
    std::uint64_t* to = tmp;
    for (unsigned b = 0; b < kPasses; ++b) {
        const unsigned shift = 32 + kDigitBits * b;
        std::uint32_t* c = count[b];
        if (c[(from[0] >> shift) & (kDigits - 1)] == n) continue;
        std::uint32_t sum = 0;
        for (unsigned d = 0; d < kDigits; ++d) {
            const std::uint32_t here = c[d];
            c[d] = sum;
            sum += here;
        }
        for (std::size_t i = 0; i < n; ++i) to[c[(from[i] >> shift) & (kDigits - 1)]++] = from[i];
        std::swap(from, to);
    }
    if (from != keys) std::copy(from, from + n, keys);
}
