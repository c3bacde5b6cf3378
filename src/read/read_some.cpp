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
            while (poll(&p, 1, -1) < 0 && errno == EINTR) {
            }
        } else if (errno != EINTR) {
            return -1;
        }
    }
}
