// The counting tree: one node per distinct value, in a plain (never
// rebalanced) binary search tree. A tree is handed around as the link to its
// root; the null link is the empty tree.
#pragma once

#include <cstdint>
#include <limits>
#include <new>

struct Writer;

typedef struct tT {
    std::int32_t zn;   // the value
    std::int32_t kol;  // how many times it was counted, at least 1
    struct tT* left;   // values smaller than zn
    struct tT* right;  // values larger than zn
} TREE;

// 24 bytes, so that malloc serves each node from a 32-byte chunk.
static_assert(sizeof(TREE) == 24);

// Why a value could not be counted. The tree is left exactly as it was.
enum class Counted : unsigned char {
    yes,
    no_memory,   // the heap could not supply a new node
    count_full,  // the value's kol already holds INT32_MAX
};

// Bounds wider than any value, so that the open interval (kBelow, kAbove)
// holds them all: the interval of the root's link, in searches and walks.
inline constexpr std::int64_t kBelow = std::int64_t{std::numeric_limits<std::int32_t>::min()} - 1;
inline constexpr std::int64_t kAbove = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;

// The most times a value can be counted: kol is a signed 32-bit count.
inline constexpr std::int32_t kMaxCount = std::numeric_limits<std::int32_t>::max();

// The value whose node the heap is taken to refuse, on whichever thread
// asks for it, as a test's allocator would; outside the values' range, and
// so no value, in every run of the program.
extern std::int64_t refused_node;

// A new node for x, counted once and with no subtrees; null when the heap
// has none to give. The only place nodes come from.
inline TREE* NewNode(std::int32_t x) {
    if (x == refused_node) [[unlikely]] return nullptr;
    TREE* const newel = new (std::nothrow) TREE;
    if (newel == nullptr) return nullptr;
    newel->zn = x;
    newel->kol = 1;
    newel->right = nullptr;
    newel->left = nullptr;
    return newel;
}

// Counts x into the tree that *root leads to, filling *root with a new node
// when it is null.
Counted Insert(TREE** root, std::int32_t x);

// Writes the listing "zn kol\n" in ascending order of zn. root is not null.
// The walk borrows the tree's links as its stack and puts every one back
// before it returns, so the tree is not const while it runs.
void Mas(TREE* root, Writer& out);

// Releases every node below root (null allowed), right subtree before left
// subtree before the node; returns the new value of the link: null.
TREE* DestroyTreePlus(TREE* root);
