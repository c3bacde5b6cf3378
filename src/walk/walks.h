// The listing and the release of a whole tree: a small tree walked whole,
// a large one split by the sample of its values into units walked side by
// side, on one thread or several. Either way the output and the order of
// release are those of the plain walks in tree/tree.h.
#pragma once

#include <cstdint>

#include "tree/tree.h"

struct Writer;
struct ValueSample;

// A tree of fewer nodes than this is walked whole, its sample not read: the
// caches hold much of it, and the walks side by side cost more
// instructions than they save misses (doc/performance.md).
inline constexpr std::uint64_t kWalkSplitFrom = std::uint64_t{1} << 20;

// Mas's listing of root, split by sample (tree/value_sample.h) and written
// on up to threads threads (walk/units_on_threads.h).
void Mas(TREE* root, Writer& out, ValueSample& sample, unsigned threads = 1);

// DestroyTreePlus's release of root, in the same order, split the same way.
TREE* DestroyTreePlus(TREE* root, ValueSample& sample, unsigned threads = 1);
