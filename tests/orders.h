// Orders of input that make a plain binary search tree deep, a shape
// comparison deep trees do not overflow, and the plain listing; shared by
// the tests of counting and of the walks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tree/tree.h"
#include "write/writer.h"

// The listing of the tree below root (not null), by the plain walk.
inline std::string Listing(TREE* root) {
    std::string s;
    char buf[64];
    Writer w = MakeStringWriter(s, buf, sizeof buf);
    Mas(root, w);
    Flush(w);
    return s;
}

// kind: "chainshuffle" (1..n, then the same shuffled), "chainrandom" (1..n,
// then 10n values drawn from 1..n), "comb" (1 M 2 M ... n M), "evenodd"
// (2 4 ... 2n, then 1 3 ... 2n-1 shuffled), "random" (n values over the
// whole range), "ascending", "descending".
inline std::vector<std::int32_t> Order(const std::string& kind, std::int32_t n, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::vector<std::int32_t> v;
    auto shuffled = [&](std::vector<std::int32_t> tail) {
        std::shuffle(tail.begin(), tail.end(), rng);
        v.insert(v.end(), tail.begin(), tail.end());
    };
    if (kind == "chainshuffle" || kind == "chainrandom" || kind == "ascending") {
        for (std::int32_t i = 1; i <= n; ++i) v.push_back(i);
        if (kind == "chainshuffle") shuffled(v);
        if (kind == "chainrandom")
            for (std::int32_t i = 0; i < 10 * n; ++i) v.push_back(1 + static_cast<std::int32_t>(rng() % static_cast<unsigned>(n)));
    } else if (kind == "descending") {
        for (std::int32_t i = n; i >= 1; --i) v.push_back(i);
    } else if (kind == "comb") {
        for (std::int32_t i = 1; i <= n / 2; ++i) {
            v.push_back(i);
            v.push_back(1000000000);
        }
    } else if (kind == "evenodd") {
        std::vector<std::int32_t> odd;
        for (std::int32_t i = 1; i <= n; ++i) {
            v.push_back(2 * i);
            odd.push_back(2 * i - 1);
        }
        shuffled(odd);
    } else {  // random
        for (std::int32_t i = 0; i < n; ++i) v.push_back(static_cast<std::int32_t>(rng()));
    }
    return v;
}

inline const char* const kOrders[] = {"chainshuffle", "chainrandom", "comb", "evenodd",
                                      "random", "ascending", "descending"};

// Whether two trees have the same shape and values: the same pre-order,
// walked without recursion.
inline bool SameTree(const TREE* expected, const TREE* got) {
    std::vector<const TREE*> a{expected};
    std::vector<const TREE*> b{got};
    while (!a.empty()) {
        const TREE* x = a.back();
        const TREE* y = b.back();
        a.pop_back();
        b.pop_back();
        if ((x == nullptr) != (y == nullptr)) return false;
        if (x == nullptr) continue;
        if (x->zn != y->zn) return false;
        a.insert(a.end(), {x->left, x->right});
        b.insert(b.end(), {y->left, y->right});
    }
    return true;
}
