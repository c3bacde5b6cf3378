// A chunk of sorted new values that all fall into one empty link: the
// commonest way a tree gets its nodes in sorted input, counted without the
// steps a chunk of any order takes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "count/place.h"

// How value(0), ..., value(m - 1) run: strictly up, strictly down, or
// neither. m is at least 1; one value runs up. Reads only as far as the
// first value out of order.
enum class Run { up, down, none };
template <class ValueAt>
Run RunOf(ValueAt value, std::size_t m) {
    if (m < 2) return Run::up;
    std::int32_t before = value(1);
    if (before > value(0)) {
        for (std::size_t i = 2; i < m; before = value(i++))
            if (value(i) <= before) return Run::none;
        return Run::up;
    }
    if (before < value(0)) {
        for (std::size_t i = 2; i < m; before = value(i++))
            if (value(i) >= before) return Run::none;
        return Run::down;
    }
    return Run::none;
}

// What HangRun did.
struct RunEnd {
    std::size_t made;  // values counted, each in a node of its own
    Counted why;       // Counted::no_memory when x[made] got no node
    Place last;        // the place of the last node made; meaningless
                       // when made is 0
};

// Counts a run x[0..m) that lies wholly in the open interval of gap, an
// empty link: as Insert would, each value gets a node, hung on the right
// (up) or the left (down) of the one before, the first at gap. Stops at
// the first value the heap has no node for.
RunEnd HangRun(const Place& gap, Run run, const std::int32_t* x, std::size_t m);
