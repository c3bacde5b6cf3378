// The ways of reading whole 64-byte blocks, one for each vector unit tally
// knows, all with the grammar of block_grammar.h, fastest first. Each path
// says once what it needs: the instruction sets in its target string are
// both the target attribute of its functions and what the reader checks the
// processor for before it takes the path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "read/block_grammar.h"

// The target strings. (BMI1 for tzcnt and POPCNT: every processor with AVX2
// has both; BMI2 for pext, VBMI for gathering bytes across the register and
// VBMI2 for compressing them. LZCNT is left out: not every compiler can
// check for it, and where it is missing the instruction runs as BSR, which
// differs.)
#define TALLY_SSE2_TARGET "sse2"
#define TALLY_AVX2_TARGET "avx2,bmi,popcnt"
#define TALLY_AVX512_TARGET "avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"

// Each parses as ParseBlocksWith says.
using ParseBlocksFunction = BlockStop (*)(const unsigned char*& p, const unsigned char* end, std::int32_t* out,
                                          std::size_t& count, std::size_t max);

// Masks 16 bytes at a time; numbers one by one, eight digits a step. Every
// x86-64 processor has SSE2; elsewhere the masks are made a byte at a time.
BlockStop ParseBlocksSse2(const unsigned char*& p, const unsigned char* end, std::int32_t* out,
                          std::size_t& count, std::size_t max);
// Masks 32 bytes at a time; numbers as the SSE2 path.
BlockStop ParseBlocksAvx2(const unsigned char*& p, const unsigned char* end, std::int32_t* out,
                          std::size_t& count, std::size_t max);
// Masks 64 bytes at once; the digits of up to sixteen numbers gathered into
// lanes of their own and converted together.
BlockStop ParseBlocksAvx512(const unsigned char*& p, const unsigned char* end, std::int32_t* out,
                            std::size_t& count, std::size_t max);

struct BlockPath {
    const char* name;
    const char* target;  // the instruction sets it needs, comma-separated
    ParseBlocksFunction parse;
};

inline constexpr BlockPath kBlockPaths[] = {
    {"avx512", TALLY_AVX512_TARGET, ParseBlocksAvx512},
    {"avx2", TALLY_AVX2_TARGET, ParseBlocksAvx2},
    {"sse2", TALLY_SSE2_TARGET, ParseBlocksSse2},
};

// Whether this processor has every instruction set of path's target. A name
// the check does not know counts as missing.
bool BlockPathRuns(const BlockPath& path);


// The first path of kBlockPaths this processor can take; the last, SSE2,
// runs everywhere.
const BlockPath& BestBlockPath();
