#include "count/sort_by_value.h"

#include <algorithm>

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
    std::size_t count[4][256] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = keys[i];
        for (unsigned b = 0; b < 4; ++b) ++count[b][(k >> (32 + 8 * b)) & 255];
    }
    std::uint64_t* from = keys;
    std::uint64_t* to = tmp;
    for (unsigned b = 0; b < 4; ++b) {
        const unsigned shift = 32 + 8 * b;
        std::size_t* c = count[b];
        if (c[(from[0] >> shift) & 255] == n) continue;
        std::size_t sum = 0;
        for (unsigned d = 0; d < 256; ++d) {
            const std::size_t here = c[d];
            c[d] = sum;
            sum += here;
        }
        for (std::size_t i = 0; i < n; ++i) to[c[(from[i] >> shift) & 255]++] = from[i];
        std::swap(from, to);
    }
    if (from != keys) std::copy(from, from + n, keys);
}
