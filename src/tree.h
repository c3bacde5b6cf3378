// The counting tree: one node per distinct value, in a plain (never
// rebalanced) binary search tree. A tree is handed around as the link to its
// root; the null link is the empty tree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "known_nodes.h"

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

// Counts x into the tree that *root leads to, filling *root with a new node
// when it is null.
Counted Insert(TREE** root, std::int32_t x);

// Why InsertMany stopped.
struct InsertManyResult {
    std::size_t counted;   // values counted; xs[counted] failed when < n
    Counted why;           // Counted::yes when all n were counted
    std::uint64_t visits;  // nodes looked at to find the values' places
};

// Where a search stands: a link on its path and the open interval of
// values whose paths pass through that link. Links never move and never
// empty again, so a place stays valid for the life of the tree.
struct Place {
    TREE** link;
    std::int64_t lo;
    std::int64_t hi;
};

// What InsertMany keeps between batches of one tree: where the previous
// batch ended, so that a run of nearby values (sorted input, above all)
// starts its search there instead of at the root, and the tree's
// generation in the table of known nodes. A finger belongs to one tree for
// the tree's whole life; a zero-initialised finger is empty, and a new tree
// needs a new one.
struct Finger {
    Place last;        // the place of the last value searched; link null
                       // while there is none
    KnownNodes known;  // the tree's part of the table of known nodes
    std::uint64_t nodes;  // the nodes InsertMany has made in the tree
};

// InsertMany works through its values in chunks of this many; a caller that
// hands it whole chunks gets the most sharing out of them.
inline constexpr std::size_t kInsertManyChunk = 32768;

// Counts xs[0..n) one after another, exactly as n calls of Insert would:
// the same tree, the same counts, the same order of allocation. It stops at
// the first value that cannot be counted.
//
// Whatever the order of the values, a chunk of kInsertManyChunk values
// looks at no node twice: at most one node a value counted through the
// table of known nodes, plus at most the number of nodes in the tree.
InsertManyResult InsertMany(TREE** root, const std::int32_t* xs, std::size_t n,
                            Finger* finger);

// Writes the listing "zn kol\n" in ascending order of zn. root is not null.
// The walk borrows the tree's links as its stack and puts every one back
// before it returns, so the tree is not const while it runs.
void Mas(TREE* root);               // to standard output
void Mas(TREE* root, Writer& out);  // to any writer

// Releases every node below root (null allowed), right subtree before left
// subtree before the node; returns the new value of the link: null.
TREE* DestroyTreePlus(TREE* root);
