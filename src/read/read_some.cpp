/*
 * Keeps interrupted calls from reaching the readers as errors, and sorts a result into bytes, end
 * or error.
 */
#include "read/read_some.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

ssize_t ReadSome(int fd, void* buf, std::size_t cap) {
    for (;;) {
        const ssize_t n = read(fd, buf, cap);
        if (n >= 0) return n;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{fd, POLLIN, 0};
            // Waits without a timeout; only an interrupted poll is repeated. After any other
            // outcome read is tried again and its result decides.
            while (poll(&p, 1, -1) < 0 && errno == EINTR) {
            }
        } else if (errno != EINTR) {
            return -1;
        }
    }
}

ssize_t PreadSome(int fd, void* buf, std::size_t cap, std::uint64_t offset) {
    for (;;) {
        const ssize_t n = pread(fd, buf, cap, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) return n;
    }
}

// Call it straight after the read, before anything else can change errno.
bool GotBytes(ssize_t n, bool* eof, int* error) {
    if (n > 0) return true;
    if (n == 0) {
        *eof = true;
    } else {
        *error = errno;
    }
    return false;
}
