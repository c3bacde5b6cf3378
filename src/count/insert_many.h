// Counting a chunk of values at once, with the result of counting them one
// by one with Insert (see count/insert_many.cpp for the steps).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tree/chunk.h"
#include "count/known_nodes.h"
#include "count/place.h"
#include "tree/tree.h"

struct ValueSample;
struct SearchHelpers;
struct ChunkScratch;

// Why InsertMany stopped.
struct InsertManyResult {
    std::size_t counted;   // values counted; xs[counted] failed when < n
    Counted why;           // Counted::yes when all n were counted
    std::uint64_t visits;  // nodes looked at to find the values' places
};

// What InsertMany keeps between chunks of one tree: the finger, where the
// previous chunk's searches ended, so that a run of nearby values (sorted
// input, above all) starts its search there instead of at the root, and the
// tree's generation in the table of known nodes. A state belongs to one tree
// for the tree's whole life; a zero-initialised state is empty, and a new
// tree needs a new one.
struct CountingState {
    Place last;        // the finger: the place of the last value searched;
                       // link null while there is none
    KnownNodes known;  // the tree's part of the table of known nodes
    std::uint64_t nodes;  // the nodes InsertMany has made in the tree
    std::uint64_t counted;  // the values InsertMany has counted in the tree
    ValueSample* sample;  // where the values of new nodes are sampled for
                          // the walks (tree/value_sample.h); null: nowhere
    SearchHelpers* helpers;  // threads that share the searches
                             // (count/search_helpers.h); null: none
    Place entry;             // a link on the path of every value the state
                             // is given, which their searches may start
                             // from; link null: the root's
    ChunkScratch* scratch;   // a chunk's scratch of the state's own
                             // (MapOwnScratch); null: the one that the
                             // states on the counting thread share
};

// Gives the state a chunk's scratch of its own, for counting on a thread of
// its own; false when it cannot be had. ReleaseOwnScratch gives it back.
bool MapOwnScratch(CountingState& state);
void ReleaseOwnScratch(CountingState& state);

// Maps the scratch that state counts with now, rather than at its first
// chunk past its first values; false when it cannot be had.
bool ReadyScratch(const CountingState& state);

// Counts xs[0..n) one after another, exactly as n calls of Insert would:
// the same tree, the same counts, the same order of allocation. It stops at
// the first value that cannot be counted; and, past a tree's first values,
// at xs[0], as out of memory and having counted nothing, when the scratch
// of a chunk cannot be mapped.
//
// Whatever the order of the values, a chunk of kChunk values
// looks at no node twice: at most one node a value counted through the
// table of known nodes, plus at most the number of nodes in the tree.
InsertManyResult InsertMany(TREE** root, const std::int32_t* xs, std::size_t n,
                            CountingState* state);

// Where the searches of values in [low, high] start: from the finger when
// they all lie behind it, so that a sorted run does not cross the tree
// again for each chunk; from the state's entry when they lie behind that,
// so that a writer of a part of the tree does not cross the top again for
// each chunk; from the root otherwise. Each is on every one of their
// paths, so no node is visited twice.
Place StartOf(const CountingState& f, TREE** root, std::int32_t low, std::int32_t high);

// Takes back xs[0..n), n at most kChunk, counted into the tree after
// everything else in it, with the state's own scratch (MapOwnScratch): each
// count goes down by its occurrences, and a node whose count comes to 0,
// made for one of them, is unlinked and released. The tree is then what it
// was before they were counted, but for the order of its heap. Takes no
// memory; whatever the order, it looks at each node at most once.
void UncountMany(TREE** root, const std::int32_t* xs, std::size_t n, CountingState& state);
