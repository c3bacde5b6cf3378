// The ways of reading whole 64-byte blocks, one for each vector unit tally
// knows, all with the grammar of block_grammar.h. The reader picks one once,
// from what the processor has.
#pragma once

#include <cstddef>
#include <cstdint>

#include "read/block_grammar.h"

// Each parses as ParseBlocksWith says.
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
