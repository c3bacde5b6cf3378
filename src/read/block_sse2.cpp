/*
 * Turns each 64-byte block into digit, space and sign masks, sixteen bytes a step with SSE2 or one
 * byte a step without it, for the shared loop of ParseBlocksWith. FindNumbers picks the numbers
 * out of those masks, and Convert then reads their digits from the block itself, one number after
 * another. Progress is kept only in the caller's p and count.
 */
#include "read/block_paths.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

struct Sse2 {
    static ByteClasses Classify(const unsigned char* p) {
        ByteClasses c{0, 0, 0, 0};
#if defined(__SSE2__)
        const __m128i zero = _mm_set1_epi8('0');
        const __m128i nine = _mm_set1_epi8(9);
        const __m128i tab = _mm_set1_epi8('\t');
        const __m128i four = _mm_set1_epi8(4);
        const __m128i blank = _mm_set1_epi8(' ');
        const __m128i minus = _mm_set1_epi8('-');
        const __m128i plus = _mm_set1_epi8('+');
        for (unsigned i = 0; i < 4; ++i) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + std::size_t{16} * i));
            // x in [lo, lo + n] exactly when min(x - lo, n) == x - lo, unsigned.
            const __m128i d = _mm_sub_epi8(b, zero);
            // For '7', d is 7 and min(7, 9) is 7, so the byte matches; '/' wraps round to 255,
            // whose min is 9, so it does not.
            const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);
            const __m128i t = _mm_sub_epi8(b, tab);  // \t \n \v \f \r
            const __m128i is_space =
                _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(t, four), t), _mm_cmpeq_epi8(b, blank));
            const __m128i is_minus = _mm_cmpeq_epi8(b, minus);
            const __m128i is_sign = _mm_or_si128(is_minus, _mm_cmpeq_epi8(b, plus));
            const unsigned shift = 16 * i;
            // Each movemask gives 16 bits, the first byte's lowest. They are widened before the
            // shift, since at i = 3 they move up by 48, beyond a 32-bit word.
            c.digit |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(is_digit))) << shift;
            c.space |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(is_space))) << shift;
            c.sign |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(is_sign))) << shift;
            c.minus |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(is_minus))) << shift;
        }
#else
        for (unsigned i = 0; i < 64; ++i) {
            const unsigned char b = p[i];
            const std::uint64_t bit = std::uint64_t{1} << i;
            if (b >= '0' && b <= '9') c.digit |= bit;
            if (b == ' ' || (b >= '\t' && b <= '\r')) c.space |= bit;
            if (b == '-' || b == '+') c.sign |= bit;
            if (b == '-') c.minus |= bit;
        }
#endif
        return c;
    }

    // Always true, so ParseBlocksWith never returns nullopt here and ParseBlocksSse2 can
    // dereference its result unchecked.
    static bool Takes(const BlockNumbers&) { return true; }

    static Converted Convert(const unsigned char* p, const BlockNumbers& b, std::int32_t* out) {
        return ConvertOneByOne(p, b, out);
    }
};

}  // namespace

BlockStop ParseBlocksSse2(const unsigned char*& p, const unsigned char* end, std::int32_t* out,
                          std::size_t& count, std::size_t max) {
    return *ParseBlocksWith<Sse2>(p, end, out, count, max);  // it takes every block
}
