// The AVX-512 path built on portable intrinsics, which any processor runs
// (block_avx512_portable.cpp); only where SIMD Everywhere was found.
#pragma once

#include "read/block_paths.h"

#ifdef TALLY_HAVE_SIMDE
BlockStop ParseBlocksAvx512Portable(const unsigned char*& p, const unsigned char* end, std::int32_t* out,
                                    std::size_t& count, std::size_t max);

inline constexpr BlockPath kPortableAvx512Path = {"avx512_portable", TALLY_SSE2_TARGET, ParseBlocksAvx512Portable};
#endif
