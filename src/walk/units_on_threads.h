// The listing and the release in units (walk/units.h) on several threads.
// The units are cut into lots of consecutive units, and no two threads walk
// the same unit: a walk looks only at its own unit's nodes. For the
// listing, each thread takes the next lot not yet taken and walks its units
// side by side, holding its lines until the lots before it are out; then,
// in its turn, it writes them and hands the turn on, so the listing is
// written in exactly the order of the plain walk. For the release, the
// units are disjoint subtrees, freed side by side (see
// ReleaseUnitsOnThreads).
#pragma once

#include <cstddef>

#include "walk/plan.h"

struct Writer;

// The lines a thread holds of a lot whose turn has not come; past them it
// waits for its turn, and then writes as it walks. A lot is about 64 units
// of 2,048 nodes.
inline constexpr std::size_t kHeldByWalker = 262144;

// Writes the listing of the units, planned in WalkOrder::listing, as
// ListUnits does, on up to threads threads (the calling one among them).
// Returns false, having done nothing, when not even the calling thread's
// buffers can be had; fewer threads than asked for do the same work.
bool ListUnitsOnThreads(const WalkUnit* units, std::size_t n, Writer& out, unsigned threads,
                        std::size_t held = kHeldByWalker);

// Releases the units, planned in WalkOrder::release, on up to threads
// threads: each whole unit's nodes in the order ReleaseUnits releases them,
// side by side with the others' (the units are disjoint subtrees), and then
// the nodes alone in the plan's order, so that every node goes after its
// subtrees. Returns false, having done nothing, as above.
bool ReleaseUnitsOnThreads(const WalkUnit* units, std::size_t n, unsigned threads);
