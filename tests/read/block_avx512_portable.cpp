// The AVX-512 path once more, on SIMD Everywhere's portable versions of its
// intrinsics (libsimde-dev), so that the path's tests run where the
// processor has no AVX-512: the same source, its own name and no target.
//
// SIMD Everywhere 0.7.4 lacks a few of the intrinsics the path uses; they
// are written here, lane by lane, from Intel's descriptions.
#include <immintrin.h>  // first: the aliases below must not rename its declarations

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

// 0.7.4's alias takes the masked form's four arguments.
#undef _mm512_madd_epi16
#define _mm512_madd_epi16 simde_mm512_madd_epi16

#include <cstdint>
#include <cstring>

#include "read/block_avx512_portable.h"

namespace {

// Bytes of a whose bits are set in k, packed from the lowest, the rest zero.
simde__m512i simde_mm512_maskz_compress_epi8(simde__mmask64 k, simde__m512i a) {
    const simde__m512i_private from = simde__m512i_to_private(a);
    simde__m512i_private to{};
    int n = 0;
    for (int i = 0; i < 64; ++i)
        if ((k >> i) & 1) to.i8[n++] = from.i8[i];
    return simde__m512i_from_private(to);
}

// The 32-bit lanes of a whose bits are set in k, stored to p; the others
// leave p as it was.
template <class Private, int kLanes, class Vector>
void StoreLanes(void* p, unsigned k, Vector a) {
    Private v{};
    std::memcpy(&v, &a, sizeof a);
    for (int i = 0; i < kLanes; ++i)
        if ((k >> i) & 1) std::memcpy(static_cast<char*>(p) + 4 * i, &v.i32[i], 4);
}

void simde_mm512_mask_storeu_epi32(void* p, simde__mmask16 k, simde__m512i a) {
    StoreLanes<simde__m512i_private, 16>(p, k, a);
}

void simde_mm256_mask_storeu_epi32(void* p, simde__mmask8 k, simde__m256i a) {
    StoreLanes<simde__m256i_private, 8>(p, k, a);
}

// a - b in the lanes whose bits are set in k, src's lanes in the others.
simde__m256i simde_mm256_mask_sub_epi32(simde__m256i src, simde__mmask8 k, simde__m256i a, simde__m256i b) {
    simde__m256i_private s = simde__m256i_to_private(src);
    const simde__m256i_private x = simde__m256i_to_private(a);
    const simde__m256i_private y = simde__m256i_to_private(b);
    for (int i = 0; i < 8; ++i)
        if ((k >> i) & 1) s.i32[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(x.i32[i]) - static_cast<std::uint32_t>(y.i32[i]));
    return simde__m256i_from_private(s);
}

// Bit i: lane i of a equals lane i of b, and bit i of k is set.
simde__mmask8 simde_mm256_mask_cmpeq_epi32_mask(simde__mmask8 k, simde__m256i a, simde__m256i b) {
    const simde__m256i_private x = simde__m256i_to_private(a);
    const simde__m256i_private y = simde__m256i_to_private(b);
    unsigned r = 0;
    for (int i = 0; i < 8; ++i)
        if (x.i32[i] == y.i32[i]) r |= 1u << i;
    return static_cast<simde__mmask8>(r & k);
}

// The bits of x where mask has its bits, packed from the lowest.
std::uint64_t PortablePext(std::uint64_t x, std::uint64_t mask) {
    std::uint64_t r = 0;
    int n = 0;
    for (int i = 0; i < 64; ++i)
        if ((mask >> i) & 1) r |= ((x >> i) & 1) << n++;
    return r;
}

// x with its bits from n on cleared (n counted from its low byte).
unsigned PortableBzhi(unsigned x, unsigned n) {
    n &= 0xFF;
    return n >= 32 ? x : x & ((1u << n) - 1);
}

std::uint64_t PortableTzcnt(std::uint64_t x) { return x == 0 ? 64 : static_cast<std::uint64_t>(__builtin_ctzll(x)); }

long long PortablePopcnt(std::uint64_t x) { return __builtin_popcountll(x); }

}  // namespace

#define _mm512_maskz_compress_epi8 simde_mm512_maskz_compress_epi8
#define _mm512_mask_storeu_epi32 simde_mm512_mask_storeu_epi32
#define _mm256_mask_storeu_epi32 simde_mm256_mask_storeu_epi32
#define _mm256_mask_sub_epi32 simde_mm256_mask_sub_epi32
#define _mm256_mask_cmpeq_epi32_mask simde_mm256_mask_cmpeq_epi32_mask
#define _pext_u64 PortablePext
#define _bzhi_u32 PortableBzhi
#define _tzcnt_u64 PortableTzcnt
#define _mm_popcnt_u64 PortablePopcnt

// Every x86-64 processor has SSE2: the target only stands in for AVX-512's.
#define TALLY_AVX512_KERNEL ParseBlocksAvx512Portable
#define TALLY_AVX512_KERNEL_TARGET "sse2"
#include "read/block_avx512.cpp"  // NOLINT(bugprone-suspicious-include)
