#include "merge/listing.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "sys/io.h"

namespace {

// Plain decimal digits: at least one, and no leading zero unless the
// number is 0 itself.
bool PlainDigits(const char* p, const char* end) {
    if (p == end) return false;
    if (*p == '0') return end - p == 1;
    return std::all_of(p, end, [](char c) { return c >= '0' && c <= '9'; });
}

// Moves what is left of the buffer to its front and reads more after it.
// Returns false at the end of the input or on an error (in.error).
bool ReadMore(ListingInput& in) {
    if (in.eof || in.error != 0) return false;
    const std::size_t kept = in.len - in.pos;
    std::memmove(in.buf, in.buf + in.pos, kept);
    in.pos = 0;
    in.len = kept;
    const ssize_t n = ReadSome(in.fd, in.buf + in.len, in.cap - in.len);
    if (!GotBytes(n, &in.eof, &in.error)) return false;
    in.len += static_cast<std::size_t>(n);
    return true;
}

Next BadLine(ListingInput& in, const char* p, std::size_t n) {
    in.bad_length = std::min(n, std::size_t{16});
    in.bad_cut = n > in.bad_length;
    std::memcpy(in.bad, p, in.bad_length);
    return Next::bad_line;
}

}  // namespace

bool ParseListingLine(const char* p, const char* end, ListingLine* line) {
    const char* const space = std::find(p, end, ' ');
    if (space == end) return false;
    const char* const digits = p + (*p == '-' ? 1 : 0);
    if (!PlainDigits(digits, space) || (digits != p && *digits == '0')) return false;  // no "-0"
    if (!PlainDigits(space + 1, end)) return false;
    std::int32_t value = 0;
    std::int64_t count = 0;
    if (std::from_chars(p, space, value).ec != std::errc{}) return false;  // out of range
    if (std::from_chars(space + 1, end, count).ec != std::errc{} || count < 1) return false;
    *line = ListingLine{value, count};
    return true;
}

ListingInput MakeListingInput(int fd, const char* name, char* buf, std::size_t cap) {
    ListingInput in{};
    in.fd = fd;
    in.name = name;
    in.buf = buf;
    in.cap = cap;
    return in;
}

Next NextLine(ListingInput& in, ListingLine* line) {
    const char* nl = nullptr;
    for (;;) {
        nl = static_cast<const char*>(std::memchr(in.buf + in.pos, '\n', in.len - in.pos));
        if (nl != nullptr) break;
        // No line is longer than kMaxListingLine: more without a newline is
        // no listing line, however much of it follows.
        if (in.len - in.pos > kMaxListingLine) {
            ++in.line;
            return BadLine(in, in.buf + in.pos, in.len - in.pos);
        }
        if (!ReadMore(in)) {
            if (in.error != 0) return Next::read_error;
            if (in.pos == in.len) return Next::end;
            nl = in.buf + in.len;  // the last line, without its newline
            break;
        }
    }
    const char* const p = in.buf + in.pos;
    const auto n = static_cast<std::size_t>(nl - p);
    in.pos = std::min(in.len, in.pos + n + 1);
    ++in.line;
    ListingLine l{};
    if (!ParseListingLine(p, nl, &l)) return BadLine(in, p, n);
    if (in.started && l.value <= in.last) {
        *line = l;
        return Next::not_ascending;
    }
    in.started = true;
    in.last = l.value;
    *line = l;
    return Next::line;
}
