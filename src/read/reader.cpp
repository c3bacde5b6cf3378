// Reading is one loop over windows of input (ReadValues), in which each
// number is taken by the fastest path that the bytes at hand allow:
//  - the block path: whole 64-byte blocks of numbers at once, with the
//    vector unit the processor has (block_paths.h);
//  - the word path: one number, its sign and up to sixteen digits loaded as
//    two words, where at least 24 bytes are at hand;
//  - the scalar path: a byte at a time, near the end of the window, and for
//    a number's seventeenth digit on;
//  - the end of the input, which ends a number or a sign left open.
// A number or sign that the window cuts off is carried to the next window.
// Unsigned arithmetic throughout: a long number wraps modulo 2^32, which is
// its meaning, and a '-' is applied as 0 - magnitude in the same ring
// (ApplySign).
#include "read/reader.h"

#include "read/block_paths.h"
#include "read/digits.h"
#include "sys/io.h"

#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>

namespace {

enum State : unsigned char { kBetween, kSign, kDigits };

constexpr bool IsDigit(unsigned char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Bytes the word path needs at hand: a sign and two words of digits, and
// room to spare.
constexpr std::ptrdiff_t kWordReach = 24;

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

// Counts the lines in the window's first n bytes before they are dropped.
void DropBytes(Reader::Window& w, Reader::Lines& lines, std::size_t n) {
    lines.dropped += CountNewlines(w.data, n);
    for (std::size_t i = n; i > 0; --i) {
        if (w.data[i - 1] == '\n') {
            lines.last_start = w.base + i;
            break;
        }
    }
    w.base += n;
}

// Replaces the window with the next read's worth. Returns false at the end
// of the input or on an error (source.error).
bool Refill(Reader& r) {
    Reader::Source& s = r.source;
    if (s.fd < 0 || s.eof || s.error != 0) {
        s.eof = s.error == 0;
        return false;
    }
    DropBytes(r.window, r.lines, r.window.len);
    r.window.pos = 0;
    r.window.len = 0;
    const ssize_t n = s.ranged ? PreadSome(s.fd, s.store, std::min<std::uint64_t>(s.cap, s.limit - s.at), s.at)
                               : ReadSomeUnless(s.fd, s.store, s.cap, s.stop_fd);
    if (!GotBytes(n, &s.eof, &s.error)) return false;
    s.at += static_cast<std::uint64_t>(n);
    r.window.data = s.store;
    r.window.len = static_cast<std::size_t>(n);
    return true;
}

// Records the bad text that starts at the carried sign (when with_sign) or
// at the window's position. The text runs to the next white space, the end
// of the input or one byte past what a message shows, whichever comes
// first, and reading waits for it: what is quoted must not depend on how
// the reads happened to split the input. The bytes read for it are handed
// back with the rest (GiveBackUnread).
void NoteBadText(Reader& r, bool with_sign) {
    BadText& b = r.bad;
    const Reader::Window& w = r.window;
    b.length = 0;
    b.cut = false;
    b.offset = with_sign ? r.carry.sign_offset : w.base + w.pos;
    if (with_sign) b.text[b.length++] = r.carry.sign;
    // A sign before data[0] was the last byte dropped, after its line began.
    const std::size_t here = b.offset < w.base ? 0 : static_cast<std::size_t>(b.offset - w.base);
    std::uint64_t line_start = r.lines.last_start;
    for (std::size_t i = here; i > 0; --i) {
        if (w.data[i - 1] == '\n') {
            line_start = w.base + i;
            break;
        }
    }
    b.line = r.lines.dropped + 1 + CountNewlines(w.data, here);
    b.column = b.offset - line_start + 1;
    // A failed read here only ends the text: the stop is the bad text.
    const int error = r.source.error;
    for (std::size_t i = w.pos;; ++i) {
        if (i == w.len) {
            if (!Refill(r)) break;
            i = 0;
        }
        if (IsSpace(w.data[i])) break;
        if (b.length == sizeof b.text) {
            b.cut = true;
            break;
        }
        b.text[b.length++] = w.data[i];
    }
    r.source.error = error;
}

// A number being taken: where it stands and what it holds so far.
struct Taking {
    const unsigned char* p;
    std::uint32_t acc;
    bool negative;
};

enum class Start : unsigned char {
    digits,     // the number's first digits are taken; more may follow
    open_sign,  // a sign was the window's last byte
    bad,        // r.bad holds the text
};

// The word path: a sign and up to sixteen digits loaded as two words, which
// kWordReach bytes at hand keep from passing the end, so that a number
// needs neither bounds checks nor a branch per digit.
[[gnu::always_inline]] inline Start StartByWords(Reader& r, const unsigned char* data, Taking& t) {
    const unsigned char* const start = t.p;
    t.negative = *t.p == '-';
    t.p += *t.p == '-' || *t.p == '+';
    const unsigned n = DigitCount(LoadWord(t.p));
    if (n == 0) {
        r.window.pos = static_cast<std::size_t>(t.p - data);
        if (t.p != start) {
            r.carry.sign = *start;
            r.carry.sign_offset = r.window.base + static_cast<std::size_t>(start - data);
        }
        NoteBadText(r, t.p != start);
        return Start::bad;
    }
    const unsigned length = n == 8 ? 8 + DigitCount(LoadWord(t.p + 8)) : n;
    t.acc = static_cast<std::uint32_t>(LongDigitsValue(t.p, length));  // modulo 2^32
    t.p += length;
    return Start::digits;
}

// The scalar path's start of a number, p before end: its sign, if any, and
// the check that a digit follows.
[[gnu::always_inline]] inline Start StartByBytes(Reader& r, const unsigned char* data, const unsigned char* end,
                                                 Taking& t) {
    const unsigned char* const start = t.p;
    t.negative = *t.p == '-';
    if (*t.p == '-' || *t.p == '+') {
        r.carry.sign = *t.p;
        r.carry.sign_offset = r.window.base + static_cast<std::size_t>(t.p - data);
        if (++t.p == end) return Start::open_sign;
    }
    if (!IsDigit(*t.p)) {
        r.window.pos = static_cast<std::size_t>(t.p - data);
        NoteBadText(r, t.p != start);
        return Start::bad;
    }
    t.acc = 0;
    return Start::digits;
}

// The scalar path's digits: the rest of a number, up to the first byte that
// is not a digit or the end of the window.
[[gnu::always_inline]] inline void TakeDigits(Taking& t, const unsigned char* end) {
    while (t.p != end && IsDigit(*t.p)) t.acc = t.acc * 10u + static_cast<std::uint32_t>(*t.p++ - '0');
}

// The end of the input, with what the last window left open.
ReadResult EndOfInput(Reader& r, std::int32_t* out, std::size_t count) {
    if (r.source.error != 0) return {count, Stop::read_error};
    Reader::Carry& c = r.carry;
    switch (c.state) {
        case kBetween:
            break;
        case kSign:  // a lone sign is not a number
            c.state = kBetween;
            NoteBadText(r, true);
            return {count, Stop::bad_text};
        case kDigits: {  // the end of the input ends the number
            c.state = kBetween;
            const std::uint32_t value = ApplySign(c.acc, c.negative);
            if (value == 0) return {count, Stop::zero};
            out[count++] = static_cast<std::int32_t>(value);
            break;
        }
    }
    return {count, Stop::end};
}

}  // namespace

Reader MakeFdReader(int fd, unsigned char* store, std::size_t cap) {
    Reader r{};
    r.block = &BestBlockPath();
    r.source = {fd, store, cap, false, 0, -1, false, 0, 0};
    r.window.data = store;
    return r;
}

Reader MakeRangeReader(int fd, unsigned char* store, std::size_t cap, std::uint64_t origin, std::uint64_t from,
                       std::uint64_t to) {
    Reader r = MakeFdReader(fd, store, cap);
    r.source.ranged = true;
    r.source.at = from;
    r.source.limit = to;
    r.window.base = from - origin;
    return r;
}

Reader MakeMemoryReader(const unsigned char* data, std::size_t size) {
    Reader r{};
    r.block = &BestBlockPath();
    r.source.fd = -1;
    r.source.stop_fd = -1;
    r.window.data = data;
    r.window.len = size;
    return r;
}

ReadResult ReadValues(Reader& r, std::int32_t* out, std::size_t max) {
    std::size_t count = 0;
    if (max == 0) return {0, Stop::more};
    const ParseBlocksFunction parse_blocks = r.block->parse;
    Reader::Window& w = r.window;
    Reader::Carry& c = r.carry;
    for (;;) {
        if (w.pos == w.len && !Refill(r)) return EndOfInput(r, out, count);
        const unsigned char* const data = w.data;
        const unsigned char* const end = data + w.len;
        Taking t{data + w.pos, c.acc, c.negative};

        if (c.state == kSign) {
            if (!IsDigit(*t.p)) {
                c.state = kBetween;
                w.pos = static_cast<std::size_t>(t.p - data);
                NoteBadText(r, true);
                return {count, Stop::bad_text};
            }
            c.state = kDigits;
            t.acc = 0;
        }
        for (;;) {
            if (c.state == kBetween) {
                switch (parse_blocks(t.p, end, out, count, max)) {
                    case BlockStop::zero:
                        w.pos = static_cast<std::size_t>(t.p - data);
                        return {count, Stop::zero};
                    case BlockStop::full:
                        w.pos = static_cast<std::size_t>(t.p - data);
                        return {count, Stop::more};
                    case BlockStop::one_at_a_time:
                        break;
                }
                while (t.p != end && IsSpace(*t.p)) ++t.p;
                Start s = Start::digits;
                if (end - t.p >= kWordReach) {
                    s = StartByWords(r, data, t);  // any seventeenth digit and on: below
                } else {
                    if (t.p == end) break;
                    s = StartByBytes(r, data, end, t);
                }
                if (s == Start::bad) return {count, Stop::bad_text};
                if (s == Start::open_sign) {
                    c.state = kSign;
                    break;
                }
                c.state = kDigits;
            }
            TakeDigits(t, end);
            if (t.p == end) break;  // it may go on in the next window
            c.state = kBetween;
            const std::uint32_t value = ApplySign(t.acc, t.negative);
            if (value == 0) {
                w.pos = static_cast<std::size_t>(t.p - data);
                return {count, Stop::zero};
            }
            out[count++] = static_cast<std::int32_t>(value);
            if (count == max) {
                w.pos = static_cast<std::size_t>(t.p - data);
                return {count, Stop::more};
            }
        }
        // Out of data, maybe inside a sign or a number: carry where it stands.
        w.pos = w.len;
        c.acc = t.acc;
        c.negative = t.negative;
    }
}

bool ReadsARegularFile(const Reader& r) {
    struct stat st {};
    return r.source.fd >= 0 && fstat(r.source.fd, &st) == 0 && S_ISREG(st.st_mode);
}

void GiveBackPast(Reader& r, std::uint64_t offset) {
    const std::uint64_t read_to = ReadEnd(r);
    if (read_to > offset && ReadsARegularFile(r))
        (void)lseek(r.source.fd, -static_cast<off_t>(read_to - offset), SEEK_CUR);
}

void GiveBackUnread(Reader& r) { GiveBackPast(r, r.bad.length != 0 ? r.bad.offset : ReadOffset(r)); }
