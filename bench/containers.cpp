// Baselines: the same job with the standard containers, written the usual
// way (iostreams without stdio sync). Built twice: std::map, and
// std::unordered_map with the keys sorted at the end.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

int main() {
    std::ios::sync_with_stdio(false);
    std::cin.tie(nullptr);
#ifdef USE_UNORDERED
    std::unordered_map<int, int> counts;
#else
    std::map<int, int> counts;
#endif
    int n = 0;
    while (std::cin >> n && n != 0) ++counts[n];
#ifdef USE_UNORDERED
    std::vector<std::pair<int, int>> sorted(counts.begin(), counts.end());
    std::sort(sorted.begin(), sorted.end());
#else
    const auto& sorted = counts;
#endif
    for (const auto& [value, count] : sorted) std::printf("%d %d\n", value, count);
    return 0;
}
