// read(2) for a reader that waits for its input: shared by the reader of
// numbers and the reader of listings; and pread(2) for the parts of a
// regular file read side by side.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Reads what is there now, up to cap bytes, not a full buffer: a writer that
// keeps its pipe open still gets its answer. A read interrupted by a signal
// is retried, and one that would block, on a descriptor left non-blocking by
// whoever shares it, waits with poll(2) until there is input. Returns what
// read(2) returns: the bytes read, 0 at the end, or -1 with errno set.
ssize_t ReadSome(int fd, void* buf, std::size_t cap);

// pread(2) of up to cap bytes at offset, retried when a signal interrupts
// it. Returns what pread(2) returns.
ssize_t PreadSome(int fd, void* buf, std::size_t cap, std::uint64_t offset);

// What a reader makes of n, what one of these returned: true when bytes
// came; false at the end of the input, with *eof set, or after an error,
// with *error set to errno.
bool GotBytes(ssize_t n, bool* eof, int* error);
