#include "count/node_lines.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sys/memory.h"
#include "tree/tree.h"

namespace {

// Each thread that makes nodes lines up its own heap, and again whenever
// glibc starts a new heap for it, so the pads come from any of them. A heap
// that keeps handing out chunks from elsewhere (freed ones, or another
// allocator's) gets at most kPairsACall probes and pads a call, and all the
// heaps together at most kMostPads pads.
constexpr std::size_t kMostPads = 1024;
constexpr unsigned kPairsACall = 32;

void* pads[kMostPads];
std::atomic<std::size_t> pad_count{0};

// Keeps p to be freed with the tree; false, having freed it, when there is
// no room for it.
bool KeepPad(void* p) {
    const std::size_t at = pad_count.fetch_add(1, std::memory_order_relaxed);
    if (at < kMostPads) {
        pads[at] = p;
        return true;
    }
    std::free(p);
    return false;
}

}  // namespace

void LineUpNodes() {
    if (!GlibcHeap()) return;
    // malloc, not new: the probes and the pads are no nodes, and the
    // tree's allocations stay exactly its own. A probe or a pad may come
    // from a freed chunk instead of the top; then the next probe tells, and
    // the loop goes round again.
    for (unsigned pairs = 0; pairs < kPairsACall; ++pairs) {
        void* const probe = std::malloc(sizeof(TREE));
        if (probe == nullptr) return;
        if (reinterpret_cast<std::uintptr_t>(probe) % 32 == 0) {
            std::free(probe);  // the chunk's first node takes it back
            return;
        }
        if (!KeepPad(probe)) return;  // no place for a node
        void* const pad = std::malloc(sizeof(TREE) + 16);
        if (pad == nullptr || !KeepPad(pad)) return;
    }
}

void FreeNodePads() {
    const std::size_t kept = std::min(pad_count.load(std::memory_order_relaxed), kMostPads);
    for (std::size_t i = 0; i < kept; ++i) std::free(pads[i]);
    pad_count.store(0, std::memory_order_relaxed);
}
