// Reading and writing a descriptor, with one policy for every reader and
// writer of the program: a call interrupted by a signal is retried; one that
// would block, on a descriptor that whoever shares it left non-blocking,
// waits with poll(2); a short write is continued.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Reads what is there now, up to cap bytes, not a full buffer: a writer that
// keeps its pipe open still gets its answer. Returns what read(2) returns:
// the bytes read, 0 at the end, or -1 with errno set.
ssize_t ReadSome(int fd, void* buf, std::size_t cap);

// ReadSome, unless stop_fd (an eventfd, or -1 for none) becomes readable
// first: then nothing is read, and it returns -1 with errno ECANCELED. A
// thread that reads a pipe can so be told to end while the writer keeps the
// pipe open and silent.
ssize_t ReadSomeUnless(int fd, void* buf, std::size_t cap, int stop_fd);

// An eventfd for ReadSomeUnless, or -1 when none can be had; Signal makes it
// readable for good.
int MakeStopSignal();
void Signal(int stop_fd);

// pread(2) of up to cap bytes at offset. Returns what pread(2) returns.
ssize_t PreadSome(int fd, void* buf, std::size_t cap, std::uint64_t offset);

// What a reader makes of n, what one of these returned: true when bytes
// came; false at the end of the input, with *eof set, or after an error,
// with *error set to errno.
bool GotBytes(ssize_t n, bool* eof, int* error);

// Writes all size bytes. Returns 0, or the errno of the write that failed
// (ENOSPC for a write that made no progress and gave no reason: waiting for
// it would spin for ever).
int WriteAll(int fd, const void* data, std::size_t size);
