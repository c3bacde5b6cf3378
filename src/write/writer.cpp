/*
 * Gathers output in a fixed buffer and passes it on when room runs short or on Flush or
 * CloseOutput, to a string if the writer has one, else to its descriptor. Appending reports
 * nothing, so a failed write shows only in w.error and in what Flush and CloseOutput return.
 * CloseOutput comes last, as it gives up the descriptor.
 */
#include "write/writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "sys/io.h"

namespace {

// Large enough that a listing goes out in few system calls.
constexpr std::size_t kStdoutBuffer = 1 << 16;
char stdout_buffer[kStdoutBuffer];
Writer stdout_writer{1, nullptr, stdout_buffer, kStdoutBuffer, 0, 0, false};

}  // namespace

Writer& StandardOutput() { return stdout_writer; }

Writer MakeStringWriter(std::string& sink, char* buf, std::size_t cap) {
    return Writer{-1, &sink, buf, cap, 0, 0, false};
}

bool Flush(Writer& w) {
    const char* p = w.buf;
    std::size_t left = w.len;
    // Emptied even after an error, so that PutText's loop always gains room and ends.
    w.len = 0;
    if (w.error != 0) return false;
    if (w.sink != nullptr) {
        w.sink->append(p, left);
        return true;
    }
    // Set before the write, so a failed attempt counts too when CloseOutput judges EBADF.
    if (left > 0) w.wrote = true;
    w.error = WriteAll(w.fd, p, left);
    return w.error == 0;
}

bool CloseOutput(Writer& w) {
    const bool flushed = Flush(w);
    if (w.fd < 0) return flushed;
    // After EINTR the descriptor is closed all the same on Linux.
    if (close(w.fd) != 0 && errno != EINTR && !(errno == EBADF && !w.wrote) && w.error == 0)
        w.error = errno;
    w.fd = -1;
    return w.error == 0;
}

void PutText(Writer& w, const char* text, std::size_t size) {
    while (size > 0) {
        // Text longer than the buffer goes through in pieces of up to cap bytes; cap must not be
        // 0.
        if (w.len == w.cap) Flush(w);
        const std::size_t n = std::min(size, w.cap - w.len);
        std::memcpy(w.buf + w.len, text, n);
        w.len += n;
        text += n;
        size -= n;
    }
}

namespace {

// Count's own width: a 32-bit count converts with 32-bit arithmetic.
template <class Count>
char* Format(char* p, std::int32_t value, Count count) {
    p = std::to_chars(p, p + 11, value).ptr;
    *p++ = ' ';
    // 19 digits hold 9223372036854775807, the largest 64-bit sum.
    p = std::to_chars(p, p + 19, count).ptr;
    *p++ = '\n';
    return p;
}

}  // namespace

char* FormatLine(char* p, std::int32_t value, std::int32_t count) { return Format(p, value, count); }

char* FormatSumLine(char* p, std::int32_t value, std::int64_t sum) { return Format(p, value, sum); }
