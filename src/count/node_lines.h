// Nodes within one cache line each, and the heap's lines ready for them.
#pragma once

#include <cstddef>

// glibc gives a 24-byte node a 32-byte chunk, 16-byte aligned, and a
// chunk's nodes come one after another from the top of the heap. Where the
// top sits 16 bytes past a multiple of 32, every other node straddles two
// 64-byte lines, and a search that goes right, or a walk that reads both
// links, misses twice on it. LineUpNodes looks where the next node would
// go and, if it would straddle, holds a 48-byte pad that moves the top by
// 16. Nothing else changes: the nodes are made by the same calls, in the
// same order. Lines up the heap that the calling thread's nodes come from:
// called between chunks, on each thread that makes nodes. With mimalloc
// (GlibcHeap false) it does nothing; with another allocator it holds at
// most a few pads and changes nothing.
void LineUpNodes();

// Frees the pads, once the tree is gone and no thread lines up its heap.
void FreeNodePads();

// New nodes come one after another from the top of the heap: the lines
// this many bytes past the newest are fetched for writing before malloc
// and the next nodes' first stores reach them.
inline constexpr std::size_t kHeapAhead = 1024;
inline void FetchHeapPast(const void* newest) {
    __builtin_prefetch(static_cast<const char*>(newest) + kHeapAhead, 1);
}
