// Transparent huge pages for the tree's nodes and the program's tables.
#pragma once

#include <cstddef>

// Advises the kernel to back the heap with huge pages from here on, and
// the heap's growth since the last call too: with 4 KiB pages a large tree
// misses the TLB at nearly every node, in counting, listing and release
// alike. Nodes still come from the heap one at a time; the heap only grows
// in larger steps, so that the advice reaches its new memory before the
// nodes do. Where the kernel has no huge pages to give, nothing changes.
// Called between chunks.
void AdviseHugePages();

// Makes the heap's pages present up to a little past where the next nodes
// will go, clearing them now rather than in the faults of the nodes'
// first stores. Worth it only where the calling thread would otherwise
// wait for others; the caller's own caches receive the cleared lines, as
// they would from the faults. Where the kernel cannot, nothing changes.
void FaultInHeapAhead();

// Advises the kernel to back the program's static tables (a chunk's scratch,
// the table of known nodes, the walks' plans and windows: some 30 MiB,
// resident only as far as they are touched) with huge pages, once, for a
// run that has a whole chunk to count. A page fault costs many microseconds
// on a virtual machine, where a huge page's costs little more, once the
// memory has been used before; a small run touches only a few pages of each table
// and is left on small ones, which it fills. Where the kernel has no huge
// pages to give, nothing changes.
void AdviseHugeStatics();

// Maps at least bytes of private memory for a thread's buffers, in whole
// huge pages, resident only as far as it is touched and advised for huge
// pages as the static tables are; null when it cannot. UnmapScratch with the
// same bytes gives it back.
void* MapScratch(std::size_t bytes);
void UnmapScratch(void* p, std::size_t bytes);
