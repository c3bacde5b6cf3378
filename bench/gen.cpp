// Seeded workload generator: one number a line, ended by a 0. The same
// arguments give the same bytes on every machine.
//
//   tally-gen few N        N values in -500..500 (never 0)
//   tally-gen fewwide N    N values drawn from 1,000 signed numbers of 9 and 10 digits
//   tally-gen zipf N K     N values over K distinct values, Zipf-like, s = 1.1
//   tally-gen many N [S]   N values over the whole 32-bit range (never 0);
//                          S > 0 picks another seed, for parts of a dataset
//   tally-gen asc N        1, 2, ..., N
//   tally-gen desc N       N, ..., 2, 1
//   tally-gen comb N [M]   1, M, 2, M, ..., N, M; M = 2^31 - 1 unless given
//   tally-gen chainshuffle N   1..N ascending, then the same N values shuffled
//   tally-gen chainrandom N    1..N ascending, then 10N values drawn from 1..N
//   tally-gen evenodd N    2, 4, ..., 2N, then 1, 3, ..., 2N-1 shuffled
//   tally-gen bytes B      "few" values until about B bytes have been written
//   tally-gen same N V     the value V, N times
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint64_t state = 0x9E3779B97F4A7C15u;

// splitmix64: fully specified, unlike the standard distributions.
std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

std::int32_t NonZero32() {
    for (;;) {
        const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(Next()));
        if (v != 0) return v;
    }
}

char out[1 << 16];
std::size_t used = 0;
std::int64_t flushed = 0;

void Put(std::int64_t v) {
    if (sizeof out - used < 24) {
        std::fwrite(out, 1, used, stdout);
        flushed += static_cast<std::int64_t>(used);
        used = 0;
    }
    used = static_cast<std::size_t>(std::to_chars(out + used, out + sizeof out, v).ptr - out);
    out[used++] = '\n';
}

// A value drawn uniformly from 0..n-1 (n well below 2^32: the bias is
// negligible and the same everywhere).
std::int64_t Below(std::int64_t n) { return static_cast<std::int64_t>(Next() % static_cast<std::uint64_t>(n)); }

// Fisher-Yates with the generator above.
void Shuffle(std::vector<std::int64_t>& v) {
    for (std::size_t i = v.size(); i > 1; --i)
        std::swap(v[i - 1], v[static_cast<std::size_t>(Below(static_cast<std::int64_t>(i)))]);
}

std::int32_t Few() {
    const auto v = static_cast<std::int32_t>(Next() % 1000) - 500;  // -500..499
    return v >= 0 ? v + 1 : v;                                      // skip 0
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tally-gen few|fewwide|zipf|many|asc|desc|comb|chainshuffle|chainrandom|evenodd|bytes|same N [K]\n");
        return 2;
    }
    const std::string kind = argv[1];
    const std::int64_t n = std::strtoll(argv[2], nullptr, 10);
    if (kind == "few") {
        for (std::int64_t i = 0; i < n; ++i) Put(Few());
    } else if (kind == "fewwide") {
        // Magnitudes from 10^8 to 2^31 - 1, either sign: parsing costs the
        // most a value while counting stays as cheap as for "few".
        std::vector<std::int64_t> pool;
        while (pool.size() < 1000) {
            const std::int64_t v = (100000000 + Below(2147483647 - 100000000 + 1)) * (Next() % 2 ? 1 : -1);
            if (std::find(pool.begin(), pool.end(), v) == pool.end()) pool.push_back(v);
        }
        for (std::int64_t i = 0; i < n; ++i) Put(pool[static_cast<std::size_t>(Below(1000))]);
    } else if (kind == "zipf") {
        const std::int64_t k = argc > 3 ? std::strtoll(argv[3], nullptr, 10) : 100000;
        std::vector<double> cdf(static_cast<std::size_t>(k));
        double sum = 0;
        for (std::int64_t r = 0; r < k; ++r) cdf[static_cast<std::size_t>(r)] = sum += 1.0 / std::pow(static_cast<double>(r + 1), 1.1);
        std::vector<std::int32_t> value(static_cast<std::size_t>(k));
        for (auto& v : value) v = NonZero32();
        for (std::int64_t i = 0; i < n; ++i) {
            const double u = static_cast<double>(Next() >> 11) * 0x1.0p-53 * sum;
            const auto r = std::lower_bound(cdf.begin(), cdf.end(), u) - cdf.begin();
            Put(value[static_cast<std::size_t>(std::min<std::int64_t>(r, k - 1))]);
        }
    } else if (kind == "many") {
        if (argc > 3) state += static_cast<std::uint64_t>(std::strtoll(argv[3], nullptr, 10)) * 0xD1B54A32D192ED03u;
        for (std::int64_t i = 0; i < n; ++i) Put(NonZero32());
    } else if (kind == "asc") {
        for (std::int64_t i = 1; i <= n; ++i) Put(i);
    } else if (kind == "desc") {
        for (std::int64_t i = n; i >= 1; --i) Put(i);
    } else if (kind == "comb") {
        const std::int64_t m = argc > 3 ? std::strtoll(argv[3], nullptr, 10) : 2147483647;
        for (std::int64_t i = 1; i <= n; ++i) {
            Put(i);
            Put(m);
        }
    } else if (kind == "chainshuffle" || kind == "chainrandom") {
        for (std::int64_t i = 1; i <= n; ++i) Put(i);
        if (kind == "chainshuffle") {
            std::vector<std::int64_t> v(static_cast<std::size_t>(n));
            for (std::int64_t i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i + 1;
            Shuffle(v);
            for (std::int64_t x : v) Put(x);
        } else {
            for (std::int64_t i = 0; i < 10 * n; ++i) Put(1 + Below(n));
        }
    } else if (kind == "evenodd") {
        for (std::int64_t i = 1; i <= n; ++i) Put(2 * i);
        std::vector<std::int64_t> v(static_cast<std::size_t>(n));
        for (std::int64_t i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = 2 * i + 1;
        Shuffle(v);
        for (std::int64_t x : v) Put(x);
    } else if (kind == "bytes") {
        while (flushed + static_cast<std::int64_t>(used) < n) Put(Few());
    } else if (kind == "same") {
        const std::int64_t v = argc > 3 ? std::strtoll(argv[3], nullptr, 10) : 7;
        for (std::int64_t i = 0; i < n; ++i) Put(v);
    } else {
        std::fprintf(stderr, "tally-gen: unknown workload: %s\n", argv[1]);
        return 2;
    }
    Put(0);
    std::fwrite(out, 1, used, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
