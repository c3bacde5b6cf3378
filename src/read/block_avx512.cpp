// Compiled for any x86-64 processor: only the functions marked for AVX-512
// use it, and the reader calls them only where the processor has it.
//
// The tests build this file once more on portable versions of the same
// intrinsics, under another name and target (TALLY_AVX512_KERNEL), so that
// its path runs on every machine.
//
// The digits of each number are gathered into a lane of their own, right
// aligned, with zeros before its first digit, so that every lane converts
// at once and no digit waits for the one before it: lanes of 4 bytes (16
// numbers a step) while a block's numbers are short, of 8 bytes (8 numbers)
// up to eight digits, and two lanes of 8 a number up to sixteen.
#include "read/block_paths.h"

#include <immintrin.h>

// GCC 12's intrinsics fill the lanes they leave undefined with a variable
// assigned to itself, which -Wmaybe-uninitialized takes for a read of an
// uninitialised value wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#ifndef TALLY_AVX512_KERNEL
#define TALLY_AVX512_KERNEL ParseBlocksAvx512
#define TALLY_AVX512_KERNEL_TARGET TALLY_AVX512_TARGET
#endif

namespace {

struct ByteTable {
    alignas(64) std::int8_t b[64];
};
template <class F>
constexpr ByteTable Table(F f) {
    ByteTable t{};
    for (int i = 0; i < 64; ++i) t.b[i] = static_cast<std::int8_t>(f(i));
    return t;
}
constexpr ByteTable kIota = Table([](int i) { return i; });
// For each byte of a lane: which lane, and how far before the last digit.
constexpr ByteTable kLaneOf4 = Table([](int i) { return i / 4; });
constexpr ByteTable kBack4 = Table([](int i) { return 3 - i % 4; });
constexpr ByteTable kLaneOf8 = Table([](int i) { return i / 8; });
constexpr ByteTable kBack8 = Table([](int i) { return 7 - i % 8; });

struct Numbers {
    __m512i digits;  // the block's bytes less '0'
    __m512i lasts;   // byte k: where number k's last digit is
    __m512i firsts;  // byte k: where its first digit is
};

// For the numbers of the lanes from first on: the bytes from back bytes
// before each one's last digit, or zero before its first digit. index is
// signed, so that a place before the block's start is before every first
// digit.
[[gnu::target(TALLY_AVX512_KERNEL_TARGET)]] inline __m512i Gather(const Numbers& n, __m512i lane_of, __m512i back,
                                                    unsigned first) {
    const __m512i lane = _mm512_add_epi8(lane_of, _mm512_set1_epi8(static_cast<char>(first)));
    const __m512i index = _mm512_sub_epi8(_mm512_permutexvar_epi8(lane, n.lasts), back);
    const __mmask64 in = _mm512_cmpge_epi8_mask(index, _mm512_permutexvar_epi8(lane, n.firsts));
    return _mm512_maskz_permutexvar_epi8(in, index, n.digits);
}

// Digit pairs, then fours: each 32 bits of the result hold the value of
// the four digits of its lane, the first the most significant.
[[gnu::target(TALLY_AVX512_KERNEL_TARGET)]] inline __m512i Fours(__m512i digits) {
    const __m512i pairs = _mm512_maddubs_epi16(digits, _mm512_set1_epi16(0x010A));  // 10 a + b
    return _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00010064));               // 100 ab + cd
}

// Each 64 bits: the value of the eight digits of its lane.
[[gnu::target(TALLY_AVX512_KERNEL_TARGET)]] inline __m512i Eights(__m512i digits) {
    const __m512i fours = Fours(digits);
    return _mm512_add_epi64(_mm512_mul_epu32(fours, _mm512_set1_epi64(10000)), _mm512_srli_epi64(fours, 32));
}

struct Avx512 {
    [[gnu::target(TALLY_AVX512_KERNEL_TARGET)]] static ByteClasses Classify(const unsigned char* p) {
        const __m512i b = _mm512_loadu_si512(p);
        ByteClasses c{};
        c.digit = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(b, _mm512_set1_epi8('0')), _mm512_set1_epi8(10));
        c.space = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(b, _mm512_set1_epi8('\t')), _mm512_set1_epi8(5)) |
                  _mm512_cmpeq_epi8_mask(b, _mm512_set1_epi8(' '));
        c.minus = _mm512_cmpeq_epi8_mask(b, _mm512_set1_epi8('-'));
        c.sign = c.minus | _mm512_cmpeq_epi8_mask(b, _mm512_set1_epi8('+'));
        return c;
    }

    static bool Takes(const BlockNumbers&) { return true; }

    // Unsigned arithmetic: a number of nine digits or more wraps modulo
    // 2^32 when its 64-bit value is cut to 32 bits, its meaning.
    [[gnu::target(TALLY_AVX512_KERNEL_TARGET)]] static Converted Convert(const unsigned char* p, const BlockNumbers& b,
                                                           std::int32_t* out) {
        const auto count = static_cast<unsigned>(_mm_popcnt_u64(b.lasts));
        const __m512i iota = _mm512_load_si512(kIota.b);
        const Numbers n{_mm512_sub_epi8(_mm512_loadu_si512(p), _mm512_set1_epi8('0')),
                        _mm512_maskz_compress_epi8(b.lasts, iota), _mm512_maskz_compress_epi8(b.starts, iota)};
        // Bit k: number k is negative.
        const std::uint64_t negative = _pext_u64(b.negative, b.starts);
        std::uint64_t zeros = 0;
        if (!b.over4) {
            const __m512i lane_of = _mm512_load_si512(kLaneOf4.b);
            const __m512i back = _mm512_load_si512(kBack4.b);
            for (unsigned k = 0; k < count; k += 16) {
                __m512i v = Fours(Gather(n, lane_of, back, k));
                v = _mm512_mask_sub_epi32(v, static_cast<__mmask16>(negative >> k), _mm512_setzero_si512(), v);
                const auto lanes = static_cast<__mmask16>(_bzhi_u32(0xFFFF, count - k));
                _mm512_mask_storeu_epi32(out + k, lanes, v);
                zeros |= std::uint64_t{_mm512_mask_cmpeq_epi32_mask(lanes, v, _mm512_setzero_si512())} << k;
            }
        } else {
            const __m512i lane_of = _mm512_load_si512(kLaneOf8.b);
            const __m512i back = _mm512_load_si512(kBack8.b);
            for (unsigned k = 0; k < count; k += 8) {
                __m512i wide = Eights(Gather(n, lane_of, back, k));
                if (b.over8) {
                    const __m512i high = Eights(Gather(n, lane_of, _mm512_add_epi8(back, _mm512_set1_epi8(8)), k));
                    wide = _mm512_add_epi64(_mm512_mul_epu32(high, _mm512_set1_epi64(100000000)), wide);
                }
                __m256i v = _mm512_cvtepi64_epi32(wide);
                v = _mm256_mask_sub_epi32(v, static_cast<__mmask8>(negative >> k), _mm256_setzero_si256(), v);
                const auto lanes = static_cast<__mmask8>(_bzhi_u32(0xFF, count - k));
                _mm256_mask_storeu_epi32(out + k, lanes, v);
                zeros |= std::uint64_t{_mm256_mask_cmpeq_epi32_mask(lanes, v, _mm256_setzero_si256())} << k;
            }
        }
        if (zeros == 0) return {count, false};
        return {static_cast<unsigned>(_tzcnt_u64(zeros)), true};
    }
};

}  // namespace

[[gnu::target(TALLY_AVX512_KERNEL_TARGET)]] BlockStop TALLY_AVX512_KERNEL(const unsigned char*& p, const unsigned char* end,
                                                                 std::int32_t* out, std::size_t& count,
                                                                 std::size_t max) {
    return *ParseBlocksWith<Avx512>(p, end, out, count, max);  // it takes every block
}
