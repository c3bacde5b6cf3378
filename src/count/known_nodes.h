// Nodes whose values have been met before, so that a value that comes back
// is counted without walking down to its node again.
//
// A fixed table, one node a slot, indexed by a hash of the value: a later node that hashes to the same slot takes it over. Nodes never
// move and live until the tree is released, so a slot that names a value
// names that value's node for good. Every tree draws its own generation, and
// a slot of another generation is empty: a released tree's nodes are never
// found again.
#pragma once

#include <cstddef>
#include <cstdint>

struct tT;
typedef struct tT TREE;

// At most 2^20 slots of 16 bytes: 16 MiB. A tree uses the first 2^bits of
// them, bits growing with the number of nodes it has remembered, so that
// input with few repeated values keeps only a few pages resident (reading a
// page makes it resident as much as writing it does), and a few thousand
// values keep the slots in a fast cache. Up to 2^18 slots (4 MiB), slots
// grow to sixteen times the nodes in them, where one value in about thirty
// shares its slot: a table this sparse loses few values to each other, and
// one that grew with every node recorded (values that take each other's
// slot are recorded over and over) grew to the whole table for a thousand
// values, every lookup a miss of the cache. Past that, only to twice the
// nodes, and only while the table finds a value for every four slots it
// fills: a hundred thousand values that come back keep 4 MiB, where the
// larger table's pages cost more than the walks it saves, and so do a
// million that come back once each; a million that come back again and
// again, each a walk down a deep tree when its slot is lost, grow it to the
// whole 16 MiB.
inline constexpr unsigned kKnownNodeMaxBits = 20;
inline constexpr unsigned kKnownNodeMinBits = 10;
inline constexpr unsigned kKnownNodeDenseBits = 18;  // where sixteen slots a node end
// The first 2^12 slots (64 KiB) are static, enough for a few hundred
// values; the whole table is mapped when a tree grows past them, so that a
// small run never has it in its address space. Where it cannot be had, the
// trees stay within the static slots, which only costs walks.
inline constexpr unsigned kKnownNodeStaticBits = 12;

struct KnownSlot;

// One tree's view of the table.
struct KnownNodes {
    std::uint32_t generation;  // 0 until the tree's first lookup
    unsigned bits;             // the slots in use: 2^bits
    std::uint64_t remembered;  // nodes recorded so far
    std::uint64_t filled;      // slots filled that held no node of the tree,
                               // since the slots in use last grew
    std::uint64_t found;       // values counted through the table since then
    KnownSlot* slots;          // the table: the shared one (known_slots), or
                               // one of the tree's own (StartOwnKnownNodes),
                               // every 2^narrower-th slot from here on
    unsigned narrower;         // bits fewer than the whole table's that the
                               // slots grow to, the dense bits as many fewer
};

struct KnownSlot {
    std::int32_t value;
    std::uint32_t generation;  // 0: never used
    TREE* node;
};
static_assert(sizeof(KnownSlot) == 16);
// The static slots, or the whole table once it is mapped: the table that
// the trees share, one thread at a time.
extern KnownSlot* known_slots;

// Gives the tree a generation that no tree has used yet, in the shared
// table, the first time.
void StartKnownNodes(KnownNodes& known);

// Gives the tree a table of its own, zeroed, of 2^(kKnownNodeMaxBits -
// narrower) slots, which it may fill from its own thread: an interval of the
// tree's values, counted by one writer at a time (count/writers.h). A whole
// table holds 2^narrower such parts, each every 2^narrower-th slot from
// its first (table): small parts then share the first pages, which a
// part of its own each would have taken a huge page each for, and all the
// parts together fill as one whole table would.
void StartOwnKnownNodes(KnownNodes& known, KnownSlot* table, unsigned narrower);
inline constexpr std::size_t kKnownTableBytes = (std::size_t{1} << kKnownNodeMaxBits) * sizeof(KnownSlot);

// Nearby values get nearby slots, so that input over a small range keeps
// only a few pages of the table resident; the high bits added in spread
// values that differ only there. (Added, not xor-ed: the sign bits that a
// small negative value shifts in would mirror it onto a small positive one.)
// Values that share a slot, by chance or by a crafted input, only lose the
// shortcut. (A slot is all a value may have: two ways a set found more
// values but lost more time to the second look than the walks it saved.)
inline KnownSlot& SlotOf(const KnownNodes& known, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return known.slots[((u + (u >> known.bits)) & ((std::uint32_t{1} << known.bits) - 1)) << known.narrower];
}

// The node of v, when the table knows it; null otherwise. A slot filled
// under fewer bits than now is only lost: its value is checked.
inline TREE* KnownNode(const KnownNodes& known, std::int32_t v) {
    const KnownSlot& s = SlotOf(known, v);
    return s.value == v && s.generation == known.generation ? s.node : nullptr;
}

// Records node, whose value is v, as the node of v.
void RememberNode(KnownNodes& known, std::int32_t v, TREE* node);
