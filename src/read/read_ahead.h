// Reading ahead on a thread of its own: the values are parsed into a ring
// of chunks while the caller counts the chunks before them.
//
// The reading thread makes exactly the calls of ReadValues that a caller
// reading chunk by chunk would make, so the chunks, their stops and the
// reads of the input are the same, and so is everything that follows from
// them. It only ever touches the Reader and the ring, never the tree.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "read/reader.h"
#include "tree/chunk.h"

inline constexpr std::size_t kReadAheadSlots = 4;      // chunks in the ring

struct Chunk {
    std::int32_t values[kChunk];
    ReadResult result;
    std::uint64_t read_to;  // bytes read from the input once it was parsed
};

struct ReadAhead {
    Reader* in;
    Chunk* ring;             // kReadAheadSlots of them
    pthread_t thread;
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t filled;    // chunks the thread has parsed
    std::uint64_t taken;     // chunks the caller has finished with
    bool quit;               // the caller wants no more
    bool running;
    int stop_fd;             // ends a read that waits on a pipe, or -1
};

// Starts reading in from a thread of its own; ring holds
// kReadAheadSlots chunks. Returns false when no thread could be started:
// nothing was read then, and the caller reads in itself.
bool StartReadAhead(ReadAhead& ahead, Reader& in, Chunk* ring);

// The next chunk in input order, once it is parsed; it stays the caller's
// until DoneWithChunk.
const Chunk& NextChunk(ReadAhead& ahead);
void DoneWithChunk(ReadAhead& ahead);

// Waits for the thread to end after the last chunk (a stop other than
// Stop::more) was taken: the Reader is the caller's again.
void FinishReadAhead(ReadAhead& ahead);

// Stops the thread before the input's end, after a failure while counting
// the chunk last taken, and leaves the input as reading chunk by chunk would
// have left it: a regular file's offset where the reads for that chunk
// ended. A read of a pipe or a terminal waiting for input that may never
// come is ended; the thread has ended when this returns.
void AbandonReadAhead(ReadAhead& ahead, const Chunk& last);
