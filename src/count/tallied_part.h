// Counting a part of the input whose values were tallied as it was parsed:
// each distinct value's node is found once, through the table of known
// nodes, through the slots beside it that hold the nodes the tallies
// searched the tree for, or by a search of the tree, and gets the value's
// whole tally at once. The values the tree does not have get
// their nodes in the order of their first occurrences (InsertMany). That is
// what one Insert a value gives: the same nodes, made in the same order,
// and counts that only add up. Where a count would pass INT32_MAX, nothing
// is counted, and the caller counts the part value by value, which stops
// where Insert stops.
#pragma once

#include <cstddef>
#include <cstdint>

#include "count/insert_many.h"
#include "tree/chunk.h"
#include "tree/tree.h"

// A part's tally: each distinct value once, with its occurrences and the
// position of the first.
struct TallyView {
    const std::int32_t* values;
    const std::uint32_t* counts;
    const std::uint32_t* first;
    std::size_t distinct;  // at most kTallyMost
};

// Counts xs[0..n), whose tally is tally, exactly as InsertMany would, into
// *done, an empty tree as any other; false, having counted nothing, when
// the tally cannot be used (a count that would pass INT32_MAX). On the
// counting thread alone: its scratch is static.
bool CountTallied(TREE** root, const std::int32_t* xs, std::size_t n, const TallyView& tally, CountingState* state,
                  InsertManyResult* done);
