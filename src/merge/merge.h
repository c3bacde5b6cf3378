// tally --merge: listings in, one listing out, with the counts of equal
// values added.
#pragma once

#include <cstddef>
#include <cstdint>

#include "merge/listing.h"

struct Writer;

// Why the merge stopped.
enum class MergeEnd : unsigned char {
    done,           // every input ended
    bad_input,      // inputs[which] holds a line that is not a listing line,
                    // one that does not ascend, or a read error
    sum_full,       // value's counts add up past INT64_MAX
};

struct MergeOutcome {
    MergeEnd end;
    std::size_t which;   // bad_input: the input
    Next next;           // bad_input: what was wrong with it
    ListingLine line;    // not_ascending: the line; sum_full: the value
};

// Merges the listings of inputs[0..k) into out, a pass over each, front to
// back. A value is written only once every input's next line is known to
// lie above it, so when the merge stops at a bad input, what was written is
// the complete merge of every value below the value the merge stopped at.
MergeOutcome MergeListings(ListingInput* inputs, std::size_t k, Writer& out);

// The whole of tally --merge FILE...: opens the n files (none: standard
// input; "-": standard input too), merges them to standard output, reports
// any failure; returns the exit status. An input that cannot be opened
// stops the merge before anything is written.
int RunMerge(char* const* files, std::size_t n);
