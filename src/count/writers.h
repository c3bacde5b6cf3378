// Writers of the tree's parts, side by side. Once the tree has a top, values
// of its nodes cut the values into intervals: a value between two cuts is
// searched for, made and counted only below links whose intervals lie
// between the same cuts, since no empty link's interval holds a value that
// has a node. So one writer at a time an interval, each counting its own
// values of a chunk in input order, builds the very tree that one thread
// counting them all builds, node for node and count for count; each reads
// only the links on its own values' paths, which no other writer fills.
//
// A round is a chunk, or, read in parts, up to kRoundChunks of them
// (tree/chunk.h), and the counting thread is the first writer. Each writer
// has a share of the intervals: it takes its share's values out of the
// round's and counts them interval by interval with InsertMany, each on the
// interval's state, then goes on to the intervals of the others' shares
// that no writer has taken yet. When any interval's values could not all be
// counted, every interval's values of the round are taken back
// (UncountMany) and the round counted again on the counting thread alone,
// which stops where one thread stops.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "count/insert_many.h"
#include "tree/tree.h"

struct ValueSample;
struct KnownSlot;

// At most this many writers, whatever the thread count.
inline constexpr unsigned kMostWriters = 64;

// Each writer's share of the values is cut into this many intervals, or
// fewer where the cuts cannot be had: a writer counts the intervals of its
// own share first and then takes those that no other writer has taken yet,
// so that a round waits for the last interval, not for the slowest writer's
// whole share (a core shared with a parsing thread, a page of its heap to
// fault in).
inline constexpr unsigned kIntervalsAWriter = 4;
inline constexpr unsigned kMostIntervals = kMostWriters * kIntervalsAWriter;

// The writers start once the tree has this many nodes: its top is then
// cut at values of its nodes into intervals that hold about as many of the
// next chunk's values each. Each writer needs a
// chunk's scratch and a table of known nodes of its own; a smaller tree is
// counted on one thread in less time than the writers take to start.
inline constexpr std::uint64_t kWritersFrom = std::uint64_t{1} << 14;

// A cut value's node is looked for at most this deep, each interval's
// entry as deep: past it, working out the cuts would cost more than the
// writers save. A chain at the top is no bar: each interval's searches
// start at its entry, below the chain's stretches of the other intervals.
inline constexpr unsigned kMostCutDepth = 1u << 20;

// The cuts are worked out from at most this many of a chunk's values.
inline constexpr std::size_t kPicked = 4096;

struct Writers;

// One interval of values and what its counting keeps between rounds: its
// finger, its entry, its counts and its part of its share's table of known
// nodes. Whichever writer takes it in a round counts its values with that
// writer's scratch and sample.
struct Interval {
    std::int32_t low;   // its values: [low, high]
    std::int32_t high;
    CountingState state;
    const std::int32_t* values;  // its values of the round, in input order
    std::size_t n;
    InsertManyResult done;
    std::atomic<std::uint64_t> taken{0};  // the last round it was taken in
};

// A writer's thread, and the intervals of its share: the writer that first
// takes a round's share sorts out its values, into the share's intervals.
struct PartWriter {
    Writers* all;
    unsigned index;
    pthread_t thread;
    CountingState own;     // its chunk's scratch (MapOwnScratch), lent to each interval it counts
    KnownSlot* known;      // its table of known nodes
    ValueSample* sample;   // the values of its new nodes
    std::int32_t low;      // its share: [low, high]
    std::int32_t high;
    std::int32_t* values;  // its share of the round's chunk, in input order
    std::int32_t* parted;  // the same, interval by interval
    std::atomic<std::uint64_t> sorting{0};  // the last round its share was taken in
    std::atomic<std::uint64_t> sorted{0};   // the last round its share was sorted out in
};

// The writers of one counting run. StopWriters must be called before this
// goes.
struct Writers {
    unsigned wanted = 0;  // writers to use: the run's threads
    std::uint64_t from = kWritersFrom;  // the tree's nodes when they start
    unsigned most_cut_depth = kMostCutDepth;
    bool tried = false;   // starting them was tried
    bool on = false;      // the chunks are counted on them
    bool running = false;  // equipped, their threads started
    unsigned count = 0;   // writers: the counting thread and those started
    unsigned per = 1;     // intervals a writer's share
    TREE** root = nullptr;
    // The round's chunk.
    const std::int32_t* xs = nullptr;
    std::size_t n = 0;
    std::atomic<std::uint64_t> round{0};
    std::atomic<unsigned> pending{0};  // intervals not yet counted in the round
    std::atomic<bool> quit{false};
    std::atomic<std::uint64_t> moved{0};  // intervals counted by a writer not of their share
    std::uint64_t nodes_before = 0;  // the tree's nodes when they were equipped
    std::uint64_t excess = 0;     // values past an even share since the last cut
    std::uint64_t cut_steps = 0;  // nodes the last cut's walks passed
    std::int32_t picked[kPicked];  // values the cuts are worked out from
    std::int32_t cuts[kMostIntervals];  // cuts[i], i >= 1: the lowest value of interval i
    PartWriter w[kMostWriters];
    Interval iv[kMostIntervals];
};

// Starts the writers on the tree *root, whose state main counted it so far
// and whose sample holds its values, if they are wanted and the tree has
// ws.from nodes, with the intervals cut so that xs[0..n), the chunk to be
// counted next, gives each about as many values. Tried once a run, unless
// no cuts could be found, and then again at four times the nodes.
// Returns whether they are on.
bool StartWriters(Writers& ws, TREE** root, const std::int32_t* xs, std::size_t n, const CountingState& main,
                  const ValueSample& sample);

// How many writers pay, for a run of threads threads whose state main has
// counted so far.
unsigned WritersThatPay(unsigned threads, const CountingState& main);

// Counts xs[0..n), n at most kRoundChunks * kChunk, on the writers, exactly
// as InsertMany on main would; after a failure, main counts them again and
// the writers are stopped.
InsertManyResult CountOnWriters(Writers& ws, const std::int32_t* xs, std::size_t n, CountingState& main,
                                ValueSample* sample);

// Ends and joins the writers, adds their new values to sample (when not
// null) and their nodes and counts to main, and gives back their memory.
void StopWriters(Writers& ws, CountingState& main, ValueSample* sample);
