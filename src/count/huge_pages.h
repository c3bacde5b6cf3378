// Transparent huge pages for the tree's nodes.
#pragma once

// Advises the kernel to back the heap with huge pages from here on, and
// the heap's growth since the last call too: with 4 KiB pages a large tree
// misses the TLB at nearly every node, in counting, listing and release
// alike. Nodes still come from the heap one at a time; the heap only grows
// in larger steps, so that the advice reaches its new memory before the
// nodes do. Where the kernel has no huge pages to give, nothing changes.
// Called between batches.
void AdviseHugePages();
