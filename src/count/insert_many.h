// Counting a batch of values at once, with the result of counting them one
// by one with Insert (see count/insert_many.cpp for the steps).
#pragma once

#include <cstddef>
#include <cstdint>

#include "count/known_nodes.h"
#include "tree.h"

struct ValueSample;
struct SearchHelpers;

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
    std::uint64_t counted;  // the values InsertMany has counted in the tree
    ValueSample* sample;  // where the values of new nodes are sampled for
                          // the walks (walk/value_sample.h); null: nowhere
    SearchHelpers* helpers;  // threads that share the searches
                             // (count/search_helpers.h); null: none
};

// InsertMany works through its values in chunks of this many; a caller that
// hands it whole chunks gets the most sharing out of them. A tree's first
// chunk is counted in pieces, 2,048 values and then as many as counted
// before: each new page of a chunk's scratch costs a fault, and where a few
// values come again and again, the table of known nodes counts them all
// once it has met them, so the scratch for a whole chunk is never needed.
inline constexpr std::size_t kInsertManyChunk = 32768;
inline constexpr std::size_t kInsertManyFirstPiece = 2048;

// Counts xs[0..n) one after another, exactly as n calls of Insert would:
// the same tree, the same counts, the same order of allocation. It stops at
// the first value that cannot be counted.
//
// Whatever the order of the values, a chunk of kInsertManyChunk values
// looks at no node twice: at most one node a value counted through the
// table of known nodes, plus at most the number of nodes in the tree.
InsertManyResult InsertMany(TREE** root, const std::int32_t* xs, std::size_t n,
                            Finger* finger);
