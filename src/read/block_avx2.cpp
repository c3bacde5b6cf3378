// Compiled for any x86-64 processor: only the functions marked for AVX2
// use it, and the reader calls them only where the processor has it.
#include "read/block_paths.h"

#include <immintrin.h>

#include <bit>
#include <cstring>

namespace {

struct Avx2 {
    [[gnu::target(TALLY_AVX2_TARGET)]] static ByteClasses Classify(const unsigned char* p) {
        ByteClasses c{0, 0, 0, 0};
        for (unsigned i = 0; i < 2; ++i) {
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + std::size_t{32} * i));
            // Signed compares: bytes above 127 are below every threshold.
            const __m256i d = _mm256_sub_epi8(b, _mm256_set1_epi8('0' - 128));
            // The subtraction takes '0' to -128 and '9' to -119, so one compare tests both ends:
            // '/' wraps to 127 and ':' lands on -118, and both fail.
            const __m256i is_digit = _mm256_cmpgt_epi8(_mm256_set1_epi8(-128 + 10), d);
            const __m256i t = _mm256_sub_epi8(b, _mm256_set1_epi8('\t' - 128));  // \t \n \v \f \r
            const __m256i is_space = _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(-128 + 5), t),
                                                     _mm256_cmpeq_epi8(b, _mm256_set1_epi8(' ')));
            const __m256i is_minus = _mm256_cmpeq_epi8(b, _mm256_set1_epi8('-'));
            const __m256i is_sign = _mm256_or_si256(is_minus, _mm256_cmpeq_epi8(b, _mm256_set1_epi8('+')));
            const unsigned shift = 32 * i;
            // The mask comes back as a signed int: widened directly, a set bit 31 would spread
            // into bits 32 to 63 and mark bytes of the other half.
            c.digit |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(is_digit))} << shift;
            c.space |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(is_space))} << shift;
            c.sign |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(is_sign))} << shift;
            c.minus |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(is_minus))} << shift;
        }
        return c;
    }

    // Any block: one by one, eight digits a step. The loop does not ask
    // whether the numbers have become short (asked at every block, the
    // question took a few percent of the time of long numbers); it is run
    // over a stretch of blocks at a time instead.
    static bool Takes(const BlockNumbers&) { return true; }

    static Converted Convert(const unsigned char* p, const BlockNumbers& b, std::int32_t* out) {
        return ConvertOneByOne(p, b, out);
    }
};

// Blocks of numbers of at most four digits: the same masks, another loop,
// which keeps the registers of the one-by-one conversion to itself.
struct Avx2Short : Avx2 {
    static bool Takes(const BlockNumbers& b) { return !b.over4; }

    // A block of numbers of at most four digits, eight at a time: each
    // number's last four bytes gathered into a lane of its own, the bytes
    // before its first digit cleared, and the digits combined by two
    // multiply-adds, so that no number waits for the one before it.
    [[gnu::target(TALLY_AVX2_TARGET)]] static Converted Convert(const unsigned char* p, const BlockNumbers& b,
                                                            std::int32_t* out) {
        // The block behind four bytes of white space: the last four bytes of
        // a number near its start are then the block's or white space, and
        // nothing before the block is read.
        alignas(32) unsigned char at[4 + 64 + 32];
        std::memset(at, ' ', 4);
        std::memcpy(at + 4, p, 64);
        // Each number's four bytes start at at[last + 1], its last digit
        // being p[last]; -1 where it is negative. Room for a group of eight
        // past the last number, whose lanes are ignored.
        alignas(32) std::int32_t from[kBlockMostNumbers + 8];
        alignas(32) std::int32_t sign[kBlockMostNumbers + 8];
        // The digits of every number taken, and the last digit of each
        // negative one (a carry through its digits from its first).
        const std::uint64_t digits = (b.lasts << 1) - b.starts;
        const std::uint64_t negative = ((digits + (b.negative & b.starts)) & ~digits) >> 1;
        unsigned n = 0;
        for (std::uint64_t lasts = b.lasts; lasts != 0; lasts &= lasts - 1, ++n) {
            const auto last = static_cast<unsigned>(std::countr_zero(lasts));
            from[n] = static_cast<std::int32_t>(last + 1);
            sign[n] = -static_cast<std::int32_t>((negative >> last) & 1u);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(from + n), _mm256_set1_epi32(1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sign + n), _mm256_setzero_si256());
        const __m256i bias = _mm256_set1_epi8('0');
        const __m256i nine = _mm256_set1_epi8(9);
        const __m256i tens = _mm256_set1_epi16(0x010A);         // 10, 1 a byte pair
        const __m256i hundreds = _mm256_set1_epi32(0x00010064);  // 100, 1 a pair of pairs
        for (unsigned k = 0; k < n; k += 8) {
            const __m256i index = _mm256_load_si256(reinterpret_cast<const __m256i*>(from + k));
            const __m256i bytes = _mm256_i32gather_epi32(reinterpret_cast<const int*>(at), index, 1);
            // Digits become 0 to 9 and every other byte more than 9; a byte
            // that is not a digit clears itself and every byte before it in
            // its lane (the lower ones: little-endian).
            const __m256i v = _mm256_xor_si256(bytes, bias);
            const __m256i other = _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(v, nine), v),
                                                   _mm256_set1_epi8(-1));
            const __m256i down = _mm256_or_si256(other, _mm256_srli_epi32(other, 8));
            const __m256i cleared = _mm256_andnot_si256(_mm256_or_si256(down, _mm256_srli_epi32(down, 16)), v);
            const __m256i magnitude = _mm256_madd_epi16(_mm256_maddubs_epi16(cleared, tens), hundreds);
            const __m256i s = _mm256_load_si256(reinterpret_cast<const __m256i*>(sign + k));
            const __m256i value = _mm256_sub_epi32(_mm256_xor_si256(magnitude, s), s);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), value);
            const unsigned lanes = n - k < 8 ? (1u << (n - k)) - 1 : 0xFFu;
            const auto zero = static_cast<unsigned>(
                                  _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(value, _mm256_setzero_si256())))) &
                              lanes;
            if (zero != 0) return {k + static_cast<unsigned>(std::countr_zero(zero)), true};
        }
        return {n, false};
    }
};

[[gnu::target(TALLY_AVX2_TARGET), gnu::noinline]] BlockStop LongNumbers(const unsigned char*& p,
                                                                   const unsigned char* end, std::int32_t* out,
                                                                   std::size_t& count, std::size_t max) {
    return *ParseBlocksWith<Avx2>(p, end, out, count, max);  // it takes every block
}

[[gnu::target(TALLY_AVX2_TARGET), gnu::noinline]] std::optional<BlockStop> ShortNumbers(
    const unsigned char*& p, const unsigned char* end, std::int32_t* out, std::size_t& count, std::size_t max) {
    return ParseBlocksWith<Avx2Short>(p, end, out, count, max);
}

// The blocks that the loop for longer numbers takes at a time before the
// short numbers' loop looks at the next: that look classifies a block
// twice.
constexpr std::ptrdiff_t kLongStretch = std::ptrdiff_t{256} * 64;

}  // namespace

// The loop for short numbers runs while the blocks are its own; the other
// over a stretch at a time, then the first looks again.
[[gnu::target(TALLY_AVX2_TARGET)]] BlockStop ParseBlocksAvx2(const unsigned char*& p, const unsigned char* end,
                                                      std::int32_t* out, std::size_t& count,
                                                      std::size_t max) {
    for (;;) {
        if (const std::optional<BlockStop> stop = ShortNumbers(p, end, out, count, max)) return *stop;
        const unsigned char* const stretch = end - p > kLongStretch + kBlockReach ? p + kLongStretch + kBlockReach : end;
        const BlockStop stop = LongNumbers(p, stretch, out, count, max);
        // Only the end of the stretch goes back to the short numbers' loop.
        if (stretch == end || stop != BlockStop::one_at_a_time || stretch - p >= kBlockReach ||
            max - count < kBlockMostNumbers)
            return stop;
    }
}
