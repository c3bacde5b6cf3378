#include "reader.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// Replaces the consumed data with the next read's worth. Returns false at
// the end of the input or on an error (r.error).
bool Refill(Reader& r) {
    if (r.fd < 0 || r.eof || r.error != 0) {
        r.eof = r.error == 0;
        return false;
    }
    r.base += r.len;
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

// Moves the unparsed bytes to the front of the store and adds whatever more
// can be had without waiting, so that a message can show a little of what
// follows the place where reading stopped.
void PeekMore(Reader& r, std::size_t want) {
    if (r.fd < 0 || r.eof || r.error != 0 || r.len - r.pos >= want) return;
    const std::size_t kept = r.len - r.pos;
    std::memmove(r.store, r.data + r.pos, kept);
    r.base += r.pos;
    r.data = r.store;
    r.pos = 0;
    r.len = kept;
    pollfd p{r.fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) return;
    const ssize_t n = read(r.fd, r.store + kept, r.cap - kept);
    if (n > 0) r.len += static_cast<std::size_t>(n);
}

// Records the bad text that starts at the sign (when with_sign) or at the
// current position.
void NoteBadText(Reader& r, bool with_sign) {
    PeekMore(r, sizeof r.bad.text + 1);
    BadText& b = r.bad;
    b.length = 0;
    b.cut = false;
    b.offset = with_sign ? r.sign_offset : r.base + r.pos;
    if (with_sign) b.text[b.length++] = r.sign;
    b.line = r.line;
    b.column = b.offset - r.line_start + 1;
    for (std::size_t i = r.pos; i < r.len && !IsSpace(r.data[i]); ++i) {
        if (b.length == sizeof b.text) {
            b.cut = true;
            break;
        }
        b.text[b.length++] = r.data[i];
    }
}

}  // namespace

Reader MakeFdReader(int fd, unsigned char* store, std::size_t cap) {
    Reader r{};
    r.fd = fd;
    r.data = store;
    r.store = store;
    r.cap = cap;
    r.line = 1;
    return r;
}

Reader MakeMemoryReader(const unsigned char* data, std::size_t size) {
    Reader r{};
    r.fd = -1;
    r.data = data;
    r.len = size;
    r.line = 1;
    return r;
}

ReadResult ReadValues(Reader& r, std::int32_t* out, std::size_t max) {
    std::size_t count = 0;
    if (max == 0) return {0, Stop::more};
    for (;;) {
        if (r.pos == r.len && !Refill(r)) {
            if (r.error != 0) return {count, Stop::read_error};
            // The end of the input ends a number, but not a lone sign.
            if (r.state == kSign) {
                NoteBadText(r, true);
                r.state = kBetween;
                return {count, Stop::bad_text};
            }
            if (r.state == kBetween) return {count, Stop::end};
        }
        const unsigned char* const data = r.data;
        const unsigned char* p = data + r.pos;
        const unsigned char* const end = data + r.len;
        std::uint32_t acc = r.acc;

        switch (r.state) {
            case kBetween:
                break;
            case kSign:
                if (!IsDigit(*p)) {
                    r.pos = static_cast<std::size_t>(p - data);
                    NoteBadText(r, true);
                    r.state = kBetween;
                    return {count, Stop::bad_text};
                }
                r.state = kDigits;
                acc = 0;
                goto digits;
            case kDigits:
                goto digits;
        }

        for (;;) {
            // Between numbers.
            for (;;) {
                if (p == end) {
                    r.pos = r.len;
                    goto refill;
                }
                const unsigned char c = *p;
                if (!IsSpace(c)) break;
                ++p;
                if (c == '\n') {
                    ++r.line;
                    r.line_start = r.base + static_cast<std::size_t>(p - data);
                }
            }
            r.negative = false;
            if (*p == '-' || *p == '+') {
                r.negative = *p == '-';
                r.sign = *p;
                r.sign_offset = r.base + static_cast<std::size_t>(p - data);
                ++p;
                if (p == end) {
                    r.state = kSign;
                    r.pos = r.len;
                    goto refill;
                }
                if (!IsDigit(*p)) {
                    r.pos = static_cast<std::size_t>(p - data);
                    NoteBadText(r, true);
                    return {count, Stop::bad_text};
                }
            } else if (!IsDigit(*p)) {
                r.pos = static_cast<std::size_t>(p - data);
                NoteBadText(r, false);
                return {count, Stop::bad_text};
            }
            acc = 0;
        digits:
            // Unsigned, so that a long number wraps modulo 2^32 as intended.
            while (p != end && IsDigit(*p)) acc = acc * 10u + (*p++ - '0');
            if (p == end) {
                // The number may go on in the next read.
                r.state = kDigits;
                r.acc = acc;
                r.pos = r.len;
                goto refill;
            }
            {
                const std::uint32_t value = r.negative ? 0u - acc : acc;
                r.state = kBetween;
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
        }
    refill:
        if (r.pos == r.len && r.state == kDigits && !Refill(r)) {
            if (r.error != 0) return {count, Stop::read_error};
            // The end of the input ends the number.
            const std::uint32_t value = r.negative ? 0u - r.acc : r.acc;
            r.state = kBetween;
            if (value == 0) return {count, Stop::zero};
            out[count++] = static_cast<std::int32_t>(value);
            return {count, Stop::end};
        }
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
