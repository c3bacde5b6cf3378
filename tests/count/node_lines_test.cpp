#include "count/node_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tree/tree.h"

namespace {

bool WithinOneLine(const TREE* node) {
    return reinterpret_cast<std::uintptr_t>(node) % 64 + sizeof(TREE) <= 64;
}

// From either place of the heap's top, nearly all nodes made in chunks,
// LineUpNodes before each, lie within one cache line each; without it, half
// would not. A chunk may start in freed chunks or a remainder and go on at
// the top: the next chunk is lined up again.
TEST(NodeLines, NodesMadeInLinedUpChunksLieInOneLineEach) {
    constexpr int kChunks = 8;
    constexpr int kChunkNodes = 512;
    // The pads are the process's, at most 64 a run: counting in earlier
    // tests of this process may hold them all.
    FreeNodePads();
    std::vector<TREE*> nodes;
    nodes.reserve(4096 + 2 * kChunks * kChunkNodes);
    for (int i = 0; i < 4096; ++i) nodes.push_back(new TREE{});  // takes the freed chunks of a node's size
    void* const a = std::malloc(sizeof(TREE));
    void* const b = std::malloc(sizeof(TREE));
    const auto gap = reinterpret_cast<std::uintptr_t>(b) - reinterpret_cast<std::uintptr_t>(a);
    std::vector<void*> shifts;
    if (gap == 32) {
        for (int shift = 0; shift < 2; ++shift) {
            SCOPED_TRACE(shift);
            if (shift == 1) shifts.push_back(std::malloc(sizeof(TREE) + 16));  // the top moves by 16
            int straddling = 0;
            for (int chunk = 0; chunk < kChunks; ++chunk) {
                LineUpNodes();
                for (int i = 0; i < kChunkNodes; ++i) {
                    nodes.push_back(new TREE{});
                    straddling += WithinOneLine(nodes.back()) ? 0 : 1;
                }
            }
            EXPECT_LT(straddling, kChunkNodes) << "of " << kChunks * kChunkNodes;
        }
        FreeNodePads();
    }
    for (void* p : shifts) std::free(p);
    std::free(a);
    std::free(b);
    for (TREE* t : nodes) delete t;
    if (gap != 32) GTEST_SKIP() << "this heap does not hand out 32-byte chunks one after another";
}

}  // namespace
