/*
 * Gathers output in a buffer and sends it to a descriptor or appends it to a string. FormatLine
 * renders one line at a pointer, and Flush empties the buffer. The first write error stays in the
 * Writer, and later flushes drop their bytes.
 */
#include "writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace {

// Large enough that a listing goes out in few system calls.
constexpr std::size_t kStdoutBuffer = 1 << 16;
char stdout_buffer[kStdoutBuffer];
Writer stdout_writer{1, nullptr, stdout_buffer, kStdoutBuffer, 0, 0};

void WaitWritable(int fd) {
    pollfd p{fd, POLLOUT, 0};
    // A poll failure other than EINTR ends the wait too; Flush then tries the write again.
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace

Writer& StandardOutput() { return stdout_writer; }

Writer MakeStringWriter(std::string& sink, char* buf, std::size_t cap) {
    return Writer{-1, &sink, buf, cap, 0, 0};
}

bool Flush(Writer& w) {
    const char* p = w.buf;
    std::size_t left = w.len;
    // Emptied before the error check, so the buffer has room again even when its bytes are
    // dropped.
    w.len = 0;
    if (w.error != 0) return false;
    if (w.sink != nullptr) {
        w.sink->append(p, left);
        return true;
    }
    while (left > 0) {
        const ssize_t n = write(w.fd, p, left);
        if (n == 0) {
            // No progress and no reason given: waiting would spin forever.
            w.error = ENOSPC;
            return false;
        }
        if (n > 0) {
            p += n;
            left -= static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            WaitWritable(w.fd);  // standard output was left non-blocking
        } else if (errno != EINTR) {
            w.error = errno;
            return false;
        }
    }
    return true;
}

char* FormatLine(char* p, std::int32_t value, std::int32_t count) {
    p = std::to_chars(p, p + 11, value).ptr;
    *p++ = ' ';
    // Ten characters hold 2147483647; a count of -2147483648 would need eleven, and the
    // conversion's error is not looked at.
    p = std::to_chars(p, p + 10, count).ptr;
    *p++ = '\n';
    return p;
}
