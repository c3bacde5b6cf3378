// The run: read and count the list, report why reading stopped when that is
// a failure, write the listing, release the tree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "count/insert_many.h"
#include "count/writers.h"
#include "read/reader.h"
#include "read/split_read.h"
#include "read/value_source.h"
#include "tree/tree.h"
#include "write/writer.h"

// Why counting stopped: at the list's end (Stop::zero, or Stop::end when the
// input ended first), or at a failure: reading's (Stop::bad_text, with
// in.bad saying where and what; Stop::read_error, in.source.error) or
// counting's, when counted is not Counted::yes (value could not be counted).
struct Outcome {
    Stop stop;
    Counted counted;
    std::int32_t value;
};

// Whether the outcome is a whole list, counted.
inline bool Complete(const Outcome& o) {
    return o.counted == Counted::yes && (o.stop == Stop::zero || o.stop == Stop::end);
}

// A bad-text message in two parts, for Report: where ("FILE: line L,
// column C", or without "FILE: " for standard input) and what ("not a
// number: "TEXT"").
struct BadTextMessage {
    char where[384];
    char what[128];
};
BadTextMessage DescribeBadText(const BadText& bad, const char* source);

// Reads the list from in and counts every value into *mtree; stops at the
// list's 0 or at the first failure, leaving the values before it counted.
// The values of new nodes are sampled into sample when it is not null.
// With threads of 2 or more, a regular file of at least plan.threads_from
// bytes is read in parts of plan.part_bytes on up to that many threads, and
// input other than a regular file on a thread of its own, while the tree is
// counted into here; once the tree has writers_from nodes and a sample,
// the chunks are counted on up to threads writers (count/writers.h). The
// outcome, the tree and the input's offset are the same for every number of
// threads.
Outcome CountValues(Reader& in, TREE** mtree, ValueSample* sample = nullptr, unsigned threads = 1,
                    SplitSizes plan = {}, std::uint64_t writers_from = kWritersFrom);

// The whole run: count, list, close the output, release; returns the exit
// status: 0 for a listing of the complete list, 1 after any failure
// (reported on standard error). source names the input in messages: a
// file's name, or null for standard input.
int Tally(Reader& in, Writer& out, const char* source = nullptr, unsigned threads = 1);

// Writes text and closes the output; returns the exit status.
int ShowText(Writer& out, const char* text);
