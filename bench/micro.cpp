// Micro-benchmarks of the three hot paths: reading (bytes a second),
// counting (values a second, plain Insert beside InsertMany) and listing
// (lines a second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "count/descend.h"
#include "count/group_descent.h"
#include "count/insert_many.h"
#include "read/block_paths.h"
#include "read/reader.h"
#include "sys/memory.h"
#include "tree/tree.h"
#include "write/writer.h"

namespace {

std::vector<std::int32_t> Values(std::size_t n, bool few) {
    std::mt19937 rng(42);
    std::vector<std::int32_t> v(n);
    for (auto& x : v) {
        do {
            x = few ? static_cast<std::int32_t>(rng() % 1001) - 500 : static_cast<std::int32_t>(rng());
        } while (x == 0);
    }
    return v;
}

std::string Text(const std::vector<std::int32_t>& values) {
    std::string s;
    for (std::int32_t v : values) s += std::to_string(v) + "\n";
    return s + "0\n";
}

// A tree of the values, grown as the program grows it: a chunk at a time,
// the heap advised to use huge pages between chunks.
TREE* Grow(const std::vector<std::int32_t>& v, CountingState& f) {
    TREE* root = nullptr;
    for (std::size_t i = 0; i < v.size(); i += kChunk) {
        AdviseHugePages();
        InsertMany(&root, v.data() + i, std::min(kChunk, v.size() - i), &f);
    }
    return root;
}

// Arg 0: values in -500..500 (short numbers), arg 1: the whole 32-bit range
// (ten digits, most of them). Each reading path this processor can take,
// by name.
void BM_Read(benchmark::State& state, const BlockPath& path) {
    if (!BlockPathRuns(path)) {
        state.SkipWithError("this processor cannot take the path");
        return;
    }
    const std::string text = Text(Values(1 << 20, state.range(0) == 0));
    std::int32_t out[1024];
    for (auto _ : state) {
        Reader r = MakeMemoryReader(reinterpret_cast<const unsigned char*>(text.data()), text.size());
        r.block = &path;
        while (ReadValues(r, out, 1024).stop == Stop::more) benchmark::DoNotOptimize(out[0]);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK_CAPTURE(BM_Read, avx512, kBlockPaths[0])->Arg(0)->Arg(1)->ArgNames({"wide"});
BENCHMARK_CAPTURE(BM_Read, avx2, kBlockPaths[1])->Arg(0)->Arg(1)->ArgNames({"wide"});
BENCHMARK_CAPTURE(BM_Read, sse2, kBlockPaths[2])->Arg(0)->Arg(1)->ArgNames({"wide"});

// Counting values into a tree that already holds them all: the descent.
// Arg 0: 4 Mi values drawn from 1001 (the tree fits in cache), arg 1: 1 Mi
// values over the whole 32-bit range (every level a cache miss).
template <bool kMany>
void BM_Count(benchmark::State& state) {
    const bool few = state.range(0) == 0;
    const std::vector<std::int32_t> v = Values(few ? 1 << 22 : 1 << 20, few);
    TREE* root = nullptr;
    for (std::int32_t x : v) Insert(&root, x);
    CountingState f{};
    for (auto _ : state) {
        if (kMany) {
            for (std::size_t i = 0; i < v.size(); i += 32768)
                InsertMany(&root, v.data() + i, std::min<std::size_t>(32768, v.size() - i), &f);
        } else {
            for (std::int32_t x : v) Insert(&root, x);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(v.size()));
    DestroyTreePlus(root);
}
BENCHMARK(BM_Count<false>)->Name("BM_Insert")->Arg(0)->Arg(1)->ArgNames({"wide"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Count<true>)->Name("BM_InsertMany")->Arg(0)->Arg(1)->ArgNames({"wide"})->Unit(benchmark::kMillisecond);

// The descent alone, in a tree of Arg random values: chunks of values it
// does not hold, sorted, as InsertMany hands them over. Below the top of a
// large tree every node is a miss; this is what the overlapping of misses
// is for.
void BM_Descend(benchmark::State& state) {
    const std::vector<std::int32_t> v = Values(static_cast<std::size_t>(state.range(0)), false);
    CountingState f{};
    TREE* root = Grow(v, f);
    constexpr std::size_t kChunks = 16;
    std::vector<std::vector<std::int32_t>> chunks(kChunks);
    std::mt19937 rng(7);
    for (auto& c : chunks) {
        for (std::size_t i = 0; i < kChunk; ++i) c.push_back(static_cast<std::int32_t>(rng()));
        std::sort(c.begin(), c.end());
        c.erase(std::unique(c.begin(), c.end()), c.end());
    }
    std::vector<TREE*> node(kChunk);
    std::vector<Place> place(kChunk);
    static auto* room = new DescentScratch();
    std::size_t searched = 0;
    for (auto _ : state) {
        for (const auto& c : chunks) {
            DescendGroup(*room, Place{&root, kBelow, kAbove}, c.data(), c.size(), node.data(), place.data());
            searched += c.size();
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(searched));
    DestroyTreePlus(root);
}
BENCHMARK(BM_Descend)->Arg(1 << 21)->Arg(1 << 23)->Unit(benchmark::kMillisecond);

// Counting values that are new, nearly all of them, into a tree of Arg
// random values: the descent, and the making and hanging of the nodes. The
// tree grows by a few per cent over the run.
void BM_InsertNew(benchmark::State& state) {
    const std::vector<std::int32_t> v = Values(static_cast<std::size_t>(state.range(0)), false);
    CountingState f{};
    TREE* root = Grow(v, f);
    std::mt19937 rng(9);
    std::vector<std::int32_t> fresh(8 * kChunk);
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& x : fresh) x = static_cast<std::int32_t>(rng() | 1);  // never 0
        AdviseHugePages();
        state.ResumeTiming();
        InsertMany(&root, fresh.data(), fresh.size(), &f);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(fresh.size()));
    DestroyTreePlus(root);
}
BENCHMARK(BM_InsertNew)->Arg(1 << 23)->Iterations(16)->Unit(benchmark::kMillisecond);

void BM_List(benchmark::State& state) {
    const std::vector<std::int32_t> v = Values(static_cast<std::size_t>(state.range(0)), false);
    CountingState f{};
    TREE* root = Grow(v, f);
    std::string sink;
    static char buf[1 << 16];
    for (auto _ : state) {
        Writer w = MakeStringWriter(sink, buf, sizeof buf);
        Mas(root, w);
        Flush(w);
        sink.clear();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(v.size()));
    DestroyTreePlus(root);
}
BENCHMARK(BM_List)->Arg(1000)->Arg(1 << 20)->Arg(1 << 23)->Unit(benchmark::kMillisecond);

// The release of a tree of Arg random values, grown afresh each time.
void BM_Release(benchmark::State& state) {
    const std::vector<std::int32_t> v = Values(static_cast<std::size_t>(state.range(0)), false);
    for (auto _ : state) {
        state.PauseTiming();
        CountingState f{};
        TREE* root = Grow(v, f);
        state.ResumeTiming();
        root = DestroyTreePlus(root);
        benchmark::DoNotOptimize(root);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(v.size()));
}
BENCHMARK(BM_Release)->Arg(1 << 20)->Arg(1 << 23)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
