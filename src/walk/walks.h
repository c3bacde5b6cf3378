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

// Mas's listing of root and, where the tree is split into units, its
// release in the same walk: each unit's nodes released once its lines are
// taken, while the walk has left them at hand, in the order DestroyTreePlus
// releases a unit, and the nodes above the units after them, each after
// its subtrees. Returns the root's link: null once released, root where the
// tree was only listed (walked the plain way, or short of memory), for
// DestroyTreePlus.
TREE* MasReleasing(TREE* root, Writer& out, ValueSample& sample, unsigned threads = 1);

// DestroyTreePlus's release of root, in the same order, split the same way.
TREE* DestroyTreePlus(TREE* root, ValueSample& sample, unsigned threads = 1);
