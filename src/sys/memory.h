// Transparent huge pages for the tree's nodes and the program's tables.
#pragma once

#include <cstddef>

// Whether glibc's malloc serves the heap. The program is linked with
// mimalloc (doc/design.md#memory), whose pages are each one thread's and
// whose 32-byte blocks never straddle a cache line: the tuning of glibc's
// heap below, and LineUpNodes, do nothing there. Without mimalloc (the
// sanitizers' builds, the tests' own allocator) glibc's heap is tuned.
bool GlibcHeap();

// Advises the kernel to back the heap with huge pages from here on, and
// the heap's growth since the last call too: with 4 KiB pages a large tree
// misses the TLB at nearly every node, in counting, listing and release
// alike. Nodes still come from the heap one at a time; the heap only grows
// in larger steps, so that the advice reaches its new memory before the
// nodes do, unless the address space is limited (ulimit -v), where a step
// could fail that the node would fit in. Where the kernel has no huge pages
// to give, nothing changes.
// Called between chunks.
void AdviseHugePages();

// The same for the heap that malloc serves the calling thread from, when
// that is not the first thread's: glibc maps such heaps at multiples of
// their largest size, 64 MiB, and grows them in place, so the heap the
// next node comes from is advised whole, once. Called between chunks by a
// thread that makes nodes; only advice.
void AdviseHugePagesOfThreadHeap();

// Makes the heap's pages present up to a little past where the next nodes
// will go, clearing them now rather than in the faults of the nodes'
// first stores. Worth it only where the calling thread would otherwise
// wait for others; the caller's own caches receive the cleared lines, as
// they would from the faults. Where the kernel cannot, nothing changes.
void FaultInHeapAhead();

// The same for the heap that malloc serves the calling thread from, any
// thread's: the next huge page past where its next node goes is made
// present. Without a lock that other threads' mallocs take, so that a
// writer done with its round may call it while the others still count.
void FaultInOwnHeapAhead();

// The program's large tables (a chunk's scratch, the table of known nodes,
// the walks' plans and windows, the threads' buffers) live in mappings of
// their own, made when a run first needs them, so that a small run never has
// them in its address space.
//
// Maps at least bytes of zeroed private memory, resident only as far as it
// is touched; null when it cannot. Whole huge pages from a huge page up, so
// that none of it is left on small ones. UnmapScratch with the same bytes
// gives it back.
void* MapTable(std::size_t bytes);
void UnmapScratch(void* p, std::size_t bytes);

// Advises the kernel to back the whole huge pages within [p, p + bytes)
// with huge pages, and leaves the rest of the range on small ones. Only
// advice.
void AdviseHugePagesWithin(void* p, std::size_t bytes);

// MapTable, advised for huge pages: for the threads' buffers and the tables
// that fill as a large run goes on. A page fault costs many microseconds on
// a virtual machine, where a huge page's costs little more. Only advice:
// where the kernel has no huge pages to give, nothing changes.
void* MapScratch(std::size_t bytes);
