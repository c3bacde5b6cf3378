// Compiled for any x86-64 processor: only the functions marked for AVX2
// use it, and the reader calls them only where the processor has it.
#include "read/block_paths.h"

#include <immintrin.h>

namespace {

// The AVX2 steps handed to ParseBlocksWith as a template argument: Classify describes 64 bytes as
// bit masks, where bit k stands for p[k].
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

    static Converted Convert(const unsigned char* p, const BlockNumbers& b, std::int32_t* out) {
        return ConvertOneByOne(p, b, out);
    }
};

}  // namespace

// Has the same target as Classify, because a function built for AVX2 cannot be inlined into a
// caller built without it.
[[gnu::target(TALLY_AVX2_TARGET)]] BlockStop ParseBlocksAvx2(const unsigned char*& p, const unsigned char* end,
                                                      std::int32_t* out, std::size_t& count,
                                                      std::size_t max) {
    return ParseBlocksWith<Avx2>(p, end, out, count, max);
}
