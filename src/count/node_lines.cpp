#include "count/node_lines.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tree/tree.h"

namespace {

// A heap that keeps handing out chunks from elsewhere (freed ones, or
// another allocator's) is given no more pads than this.
constexpr std::size_t kMostPads = 64;

void* pads[kMostPads];
std::size_t pad_count = 0;

}  // namespace

void LineUpNodes() {
    // malloc, not new: the probes and the pads are no nodes, and the
    // tree's allocations stay exactly its own. A probe or a pad may come
    // from a freed chunk instead of the top; then the next probe tells, and
    // the loop goes round again.
    while (pad_count + 2 <= kMostPads) {
        void* const probe = std::malloc(sizeof(TREE));
        if (probe == nullptr) return;
        if (reinterpret_cast<std::uintptr_t>(probe) % 32 == 0) {
            std::free(probe);  // the chunk's first node takes it back
            return;
        }
        pads[pad_count++] = probe;  // no place for a node
        void* const pad = std::malloc(sizeof(TREE) + 16);
        if (pad == nullptr) return;
        pads[pad_count++] = pad;
    }
}

void FreeNodePads() {
    for (std::size_t i = 0; i < pad_count; ++i) std::free(pads[i]);
    pad_count = 0;
}
