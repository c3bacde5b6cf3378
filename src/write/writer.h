// Buffered output to a file descriptor (or to a string, for tests and the
// fuzzer) that keeps the first write error instead of losing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Writer {
    int fd;               // where Flush sends the bytes; -1 with sink
    std::string* sink;    // in-memory destination, or null
    char* buf;
    std::size_t cap;
    std::size_t len;
    int error;            // errno of the first failed write, 0 if none
    bool wrote;           // some bytes were handed to fd
};

// The longest line: "-2147483648 2147483647\n".
inline constexpr std::size_t kMaxLine = 11 + 1 + 10 + 1;

// A writer with a buffer of its own in static storage, bound to fd 1.
Writer& StandardOutput();

Writer MakeStringWriter(std::string& sink, char* buf, std::size_t cap);

// Sends the buffered bytes on, retrying after EINTR, continuing short writes
// and waiting out EAGAIN. After the first error every later byte is dropped;
// the error stays in w.error. Returns whether everything so far got out.
bool Flush(Writer& w);

// Flushes, then closes fd, so that a failure that only the close reveals
// (a full disk on NFS, say) is caught too. Standard output that was closed
// already is no failure when nothing was written to it. Returns whether
// everything got out; the first error stays in w.error.
bool CloseOutput(Writer& w);

// Appends size bytes of text.
void PutText(Writer& w, const char* text, std::size_t size);

// Formats "value count\n" at p, which has room for kMaxLine bytes; returns
// the end.
char* FormatLine(char* p, std::int32_t value, std::int32_t count);

// Appends "value count\n".
inline void PutLine(Writer& w, std::int32_t value, std::int32_t count) {
    if (w.cap - w.len < kMaxLine) Flush(w);
    w.len = static_cast<std::size_t>(FormatLine(w.buf + w.len, value, count) - w.buf);
}

// The longest merged line: "-2147483648 9223372036854775807\n".
inline constexpr std::size_t kMaxSumLine = 11 + 1 + 19 + 1;

// Formats "value sum\n" at p, which has room for kMaxSumLine bytes; returns
// the end.
char* FormatSumLine(char* p, std::int32_t value, std::int64_t sum);

// Appends "value sum\n": a line of a merged listing, whose counts are sums.
inline void PutSumLine(Writer& w, std::int32_t value, std::int64_t sum) {
    if (w.cap - w.len < kMaxSumLine) Flush(w);
    w.len = static_cast<std::size_t>(FormatSumLine(w.buf + w.len, value, sum) - w.buf);
}
