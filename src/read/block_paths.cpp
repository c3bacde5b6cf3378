/*
 * Picks the first path in kBlockPaths that the processor can run, searching once and keeping the
 * answer.
 */
#include "read/block_paths.h"

#include <algorithm>
#include <iterator>

#include "sys/processor.h"

bool BlockPathRuns(const BlockPath& path) { return ProcessorHas(path.target); }

const BlockPath& BestBlockPath() {
    static const BlockPath& best = *std::find_if(std::begin(kBlockPaths), std::end(kBlockPaths), BlockPathRuns);
    return best;
}
