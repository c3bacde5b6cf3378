/*
 * Hangs a sorted run as a chain of nodes, each in the link the one before opened, so no value
 * needs a search.
 */
#include "count/sorted_run.h"

#include "count/descend.h"
#include "count/node_lines.h"

RunEnd HangRun(const Place& gap, Run run, const std::int32_t* x, std::size_t m) {
    Place at = gap;
    Place last = gap;
    for (std::size_t i = 0; i < m; ++i) {
        TREE* const made = NewNode(x[i]);
        if (made == nullptr) return {i, Counted::no_memory, last};
        FetchHeapPast(made);
        *at.link = made;
        // Taken before at moves on, so last is the link holding made, not the empty one below it.
        last = at;
        at = run == Run::up ? RightOf(at, made, x[i]) : LeftOf(at, made, x[i]);
    }
    return {m, Counted::yes, last};
}
