// Nodes whose values have been met before, so that a value that comes back
// is counted without walking down to its node again.
//
// A fixed table in static memory, one node a slot, indexed by a hash of the
// value: a later node that hashes to the same slot takes it over. Nodes never
// move and live until the tree is released, so a slot that names a value
// names that value's node for good. Every tree draws its own generation, and
// a slot of another generation is empty: a released tree's nodes are never
// found again.
#pragma once

#include <cstdint>

struct tT;
typedef struct tT TREE;

// At most 2^18 slots of 16 bytes: 4 MiB. A tree uses the first 2^bits of
// them, bits growing with the number of nodes it has remembered, so that
// input with few repeated values keeps only a few pages resident (reading a
// page makes it resident as much as writing it does).
inline constexpr unsigned kKnownNodeMaxBits = 18;
inline constexpr unsigned kKnownNodeMinBits = 10;

// One tree's view of the table.
struct KnownNodes {
    std::uint32_t generation;  // 0 until the tree's first lookup
    unsigned bits;             // the slots in use: 2^bits
    std::uint64_t remembered;  // nodes recorded so far
};

// Gives the tree a generation that no tree has used yet, the first time.
void StartKnownNodes(KnownNodes& known);

// The node of v, when the table knows it; null otherwise.
TREE* KnownNode(const KnownNodes& known, std::int32_t v);

// Asks for v's slot ahead of KnownNode.
void PrefetchKnownNode(const KnownNodes& known, std::int32_t v);

// Records node as the node of its value.
void RememberNode(KnownNodes& known, TREE* node);
