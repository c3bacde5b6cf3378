#include "read/reader.h"

#include "read/block_paths.h"
#include "read/digits.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace {

enum State : unsigned char { kBetween, kSign, kDigits };

// The six white-space bytes of the C locale: space, \t, \n, \v, \f, \r.
constexpr bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr bool IsDigit(unsigned char c) { return static_cast<unsigned char>(c - '0') < 10; }

void WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

// The newlines in p[0..n). Every byte of the input passes here once, so it
// goes 16 bytes a step, in byte counters summed before they can wrap
// (std::count widens each byte's result to 64 bits, which cost a fifth of
// the time of reading long numbers).
std::uint64_t CountNewlines(const unsigned char* p, std::size_t n) {
    std::uint64_t lines = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (n - i >= 16) {
        const std::size_t steps = std::min<std::size_t>((n - i) / 16, 255);
        __m128i counts = zero;
        for (std::size_t k = 0; k < steps; ++k, i += 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(b, newline));  // a match is -1
        }
        const __m128i sums = _mm_sad_epu8(counts, zero);
        lines += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
                 static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    for (; i < n; ++i) lines += p[i] == '\n' ? 1 : 0;
    return lines;
}

// Counts the lines in data[0..n) before those bytes are dropped.
void DropBytes(Reader& r, std::size_t n) {
    r.lines_dropped += CountNewlines(r.data, n);
    for (std::size_t i = n; i > 0; --i) {
        if (r.data[i - 1] == '\n') {
            r.last_line_start = r.base + i;
            break;
        }
    }
    r.base += n;
}

// Replaces the consumed data with the next read's worth. Returns false at
// the end of the input or on an error (r.error).
bool Refill(Reader& r) {
    if (r.fd < 0 || r.eof || r.error != 0) {
        r.eof = r.error == 0;
        return false;
    }
    DropBytes(r, r.len);
    r.pos = 0;
    r.len = 0;
    for (;;) {
        // Whatever is there now, not a full buffer: a writer that sent its
        // 0 and keeps the pipe open gets its answer at once.
        const ssize_t n = read(r.fd, r.store, r.cap);
        if (n > 0) {
            r.data = r.store;
            r.len = static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) {
            r.eof = true;
            return false;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            WaitReadable(r.fd);  // standard input was left non-blocking
        } else if (errno != EINTR) {
            r.error = errno;
            return false;
        }
    }
}

// Records the bad text that starts at the sign (when with_sign) or at the
// current position. The text runs to the next white space, the end of the
// input or one byte past what a message shows, whichever comes first, and
// reading waits for it: what is quoted must not depend on how the reads
// happened to split the input. The bytes read for it are handed back with
// the rest (GiveBackUnread).
void NoteBadText(Reader& r, bool with_sign) {
    BadText& b = r.bad;
    b.length = 0;
    b.cut = false;
    b.offset = with_sign ? r.sign_offset : r.base + r.pos;
    if (with_sign) b.text[b.length++] = r.sign;
    // A sign before data[0] was the last byte dropped, after its line began.
    const std::size_t here = b.offset < r.base ? 0 : static_cast<std::size_t>(b.offset - r.base);
    std::uint64_t line_start = r.last_line_start;
    for (std::size_t i = here; i > 0; --i) {
        if (r.data[i - 1] == '\n') {
            line_start = r.base + i;
            break;
        }
    }
    b.line = r.lines_dropped + 1 + CountNewlines(r.data, here);
    b.column = b.offset - line_start + 1;
    // A failed read here only ends the text: the stop is the bad text.
    const int error = r.error;
    for (std::size_t i = r.pos;; ++i) {
        if (i == r.len) {
            if (!Refill(r)) break;
            i = 0;
        }
        if (IsSpace(r.data[i])) break;
        if (b.length == sizeof b.text) {
            b.cut = true;
            break;
        }
        b.text[b.length++] = r.data[i];
    }
    r.error = error;
}

BlockStop ParseBlocks(ReadPath path, const unsigned char*& p, const unsigned char* end, std::int32_t* out,
                      std::size_t& count, std::size_t max) {
    switch (path) {
        case ReadPath::avx512:
            return ParseBlocksAvx512(p, end, out, count, max);
        case ReadPath::avx2:
            return ParseBlocksAvx2(p, end, out, count, max);
        case ReadPath::sse2:
            break;
    }
    return ParseBlocksSse2(p, end, out, count, max);
}

}  // namespace

bool ReadPathRuns(ReadPath path) {
#if defined(__x86_64__) || defined(__i386__)
    switch (path) {
        case ReadPath::avx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                   __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
                   __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
        case ReadPath::avx2:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                   __builtin_cpu_supports("popcnt");
        case ReadPath::sse2:
            return true;
    }
#endif
    return path == ReadPath::sse2;
}

ReadPath BestReadPath() {
    static const ReadPath best = [] {
        static constexpr ReadPath kFastestFirst[] = {ReadPath::avx512, ReadPath::avx2, ReadPath::sse2};
        return *std::find_if(std::begin(kFastestFirst), std::end(kFastestFirst), ReadPathRuns);
    }();
    return best;
}

Reader MakeFdReader(int fd, unsigned char* store, std::size_t cap) {
    Reader r{};
    r.path = BestReadPath();
    r.fd = fd;
    r.data = store;
    r.store = store;
    r.cap = cap;
    return r;
}

Reader MakeMemoryReader(const unsigned char* data, std::size_t size) {
    Reader r{};
    r.path = BestReadPath();
    r.fd = -1;
    r.data = data;
    r.len = size;
    return r;
}

// Unsigned arithmetic throughout: a long number wraps modulo 2^32, which is
// its meaning, and a '-' is applied as 0 - magnitude in the same ring
// (ApplySign).
ReadResult ReadValues(Reader& r, std::int32_t* out, std::size_t max) {
    std::size_t count = 0;
    if (max == 0) return {0, Stop::more};
    for (;;) {
        if (r.pos == r.len && !Refill(r)) {
            if (r.error != 0) return {count, Stop::read_error};
            switch (r.state) {
                case kBetween:
                    return {count, Stop::end};
                case kSign:  // a lone sign is not a number
                    r.state = kBetween;
                    NoteBadText(r, true);
                    return {count, Stop::bad_text};
                case kDigits: {  // the end of the input ends the number
                    r.state = kBetween;
                    const std::uint32_t value = ApplySign(r.acc, r.negative);
                    if (value == 0) return {count, Stop::zero};
                    out[count++] = static_cast<std::int32_t>(value);
                    return {count, Stop::end};
                }
            }
        }
        const unsigned char* const data = r.data;
        const unsigned char* const end = data + r.len;
        const unsigned char* p = data + r.pos;
        std::uint32_t acc = r.acc;
        bool negative = r.negative;

        if (r.state == kSign) {
            if (!IsDigit(*p)) {
                r.state = kBetween;
                r.pos = static_cast<std::size_t>(p - data);
                NoteBadText(r, true);
                return {count, Stop::bad_text};
            }
            r.state = kDigits;
            acc = 0;
        }
        for (;;) {
            if (r.state == kBetween) {
                switch (ParseBlocks(r.path, p, end, out, count, max)) {
                    case BlockStop::zero:
                        r.pos = static_cast<std::size_t>(p - data);
                        return {count, Stop::zero};
                    case BlockStop::full:
                        r.pos = static_cast<std::size_t>(p - data);
                        return {count, Stop::more};
                    case BlockStop::one_at_a_time:
                        break;
                }
                while (p != end && IsSpace(*p)) ++p;
                if (end - p >= 24) {
                    // Fast path: a sign and sixteen digits can be loaded as
                    // two words without passing the end, so a number needs
                    // neither bounds checks nor a branch per digit.
                    const unsigned char* const start = p;
                    negative = *p == '-';
                    p += *p == '-' || *p == '+';
                    const unsigned n = DigitCount(LoadWord(p));
                    if (n == 0) {
                        r.pos = static_cast<std::size_t>(p - data);
                        if (p != start) {
                            r.sign = *start;
                            r.sign_offset = r.base + static_cast<std::size_t>(start - data);
                        }
                        NoteBadText(r, p != start);
                        return {count, Stop::bad_text};
                    }
                    const unsigned length = n == 8 ? 8 + DigitCount(LoadWord(p + 8)) : n;
                    acc = static_cast<std::uint32_t>(LongDigitsValue(p, length));  // modulo 2^32
                    p += length;
                    r.state = kDigits;  // any seventeenth digit and on: below
                } else {
                    if (p == end) break;
                    const unsigned char* const start = p;
                    negative = *p == '-';
                    if (*p == '-' || *p == '+') {
                        r.sign = *p;
                        r.sign_offset = r.base + static_cast<std::size_t>(p - data);
                        if (++p == end) {
                            r.state = kSign;
                            break;
                        }
                    }
                    if (!IsDigit(*p)) {
                        r.pos = static_cast<std::size_t>(p - data);
                        NoteBadText(r, p != start);
                        return {count, Stop::bad_text};
                    }
                    r.state = kDigits;
                    acc = 0;
                }
            }
            // In a number that may be long or run into the end of data.
            while (p != end && IsDigit(*p)) acc = acc * 10u + static_cast<std::uint32_t>(*p++ - '0');
            if (p == end) break;  // it may go on in the next read
            r.state = kBetween;
            const std::uint32_t value = ApplySign(acc, negative);
            if (value == 0) {
                r.pos = static_cast<std::size_t>(p - data);
                return {count, Stop::zero};
            }
            out[count++] = static_cast<std::int32_t>(value);
            if (count == max) {
                r.pos = static_cast<std::size_t>(p - data);
                return {count, Stop::more};
            }
        }
        // Out of data, maybe inside a sign or a number: keep where it stands.
        r.pos = r.len;
        r.acc = acc;
        r.negative = negative;
    }
}

void GiveBackUnread(Reader& r) {
    if (r.fd < 0) return;
    struct stat st {};
    if (fstat(r.fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::uint64_t stop = r.base + r.pos;
    if (r.bad.length != 0) stop = r.bad.offset;
    const std::uint64_t read_to = r.base + r.len;
    if (read_to > stop) lseek(r.fd, -static_cast<off_t>(read_to - stop), SEEK_CUR);
}
