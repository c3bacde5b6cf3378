/*
 * Wraps read, pread, write and poll in loops that pass over interruptions and return on progress,
 * end of input or an error. The reading calls leave their failure in errno, where GotBytes picks
 * it up, so nothing that may change errno can come between the two. Signal goes through WriteAll
 * to the eventfd that ReadSomeUnless polls beside its input.
 */
#include "sys/io.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Waits until fd is ready for events; a descriptor left non-blocking by
// whoever shares it says EAGAIN until then.
void AwaitReady(int fd, short events) {
    pollfd p{fd, events, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

ssize_t ReadSome(int fd, void* buf, std::size_t cap) {
    for (;;) {
        const ssize_t n = read(fd, buf, cap);
        if (n >= 0) return n;
        if (WouldBlock(errno)) {
            AwaitReady(fd, POLLIN);
        } else if (errno != EINTR) {
            return -1;
        }
    }
}

ssize_t ReadSomeUnless(int fd, void* buf, std::size_t cap, int stop_fd) {
    if (stop_fd < 0) return ReadSome(fd, buf, cap);
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // Tested before the input, so that a stop wins when both are ready and the waiting bytes
        // stay unread.
        if (p[1].revents != 0) {
            errno = ECANCELED;
            return -1;
        }
        // Readable, at its end, or failed: read says which.
        if (p[0].revents != 0) return ReadSome(fd, buf, cap);
    }
}

int MakeStopSignal() { return eventfd(0, EFD_CLOEXEC); }

void Signal(int stop_fd) {
    // An eventfd adds the 64-bit number written to its counter; ReadSomeUnless polls it without
    // reading it back, so the signal stays up for later calls.
    const std::uint64_t one = 1;
    (void)WriteAll(stop_fd, &one, sizeof one);
}

ssize_t PreadSome(int fd, void* buf, std::size_t cap, std::uint64_t offset) {
    for (;;) {
        const ssize_t n = pread(fd, buf, cap, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool GotBytes(ssize_t n, bool* eof, int* error) {
    if (n > 0) return true;
    if (n == 0) {
        *eof = true;
    } else {
        *error = errno;
    }
    return false;
}

int WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    // Of 10 bytes, a write that takes 4 leaves 6 to go from p + 4; an error then returns with
    // those 4 already written.
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
        } else if (n == 0) {
            return ENOSPC;
        } else if (WouldBlock(errno)) {
            AwaitReady(fd, POLLOUT);
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}
