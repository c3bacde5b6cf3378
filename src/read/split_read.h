// Reading a regular file in parts on several threads: the parts are parsed
// side by side and handed over in input order, so that whoever counts them
// one after another counts the input's values in their order.
//
// Parts end at white space, so that no number and no text spans two: the
// first begins where reading began, and each runs to the first white-space
// byte at least part_bytes past its start, or to the input's end. A part's
// lines are counted within it; the bad text of the part handed over carries
// its line and column in the whole input.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "read/part_tally.h"
#include "read/reader.h"

inline constexpr std::size_t kSplitPartBytes = std::size_t{1} << 18;

// A regular file with less than this left to read is read on one thread:
// below it a second thread costs more than it saves (doc/performance.md).
inline constexpr std::uint64_t kThreadsFromBytes = std::uint64_t{16} << 20;

// The parts are tallied as they are parsed when this many threads parse
// them: with fewer, the parsing, which the tallies slow, holds the caller up
// more than the tallies save it (doc/performance.md). A part whose values
// lie within kRangeSpan of each other is tallied only from
// kTallyNarrowFromReaders on: the caller counts it through a direct table
// nearly as fast as a thread tallies it.
inline constexpr unsigned kTallyFromReaders = 4;
inline constexpr unsigned kTallyNarrowFromReaders = 8;

// How a run shares reading between threads; tests make them all small.
struct SplitSizes {
    std::size_t part_bytes = kSplitPartBytes;
    std::uint64_t threads_from = kThreadsFromBytes;
    unsigned tally_from = kTallyFromReaders;
    unsigned tally_narrow_from = kTallyNarrowFromReaders;
};

// The bytes of a regular file left to read past its offset, when in reads
// one from its start; otherwise the most a std::uint64_t holds.
std::uint64_t FileLeft(const Reader& in);

inline constexpr unsigned kMaxSplitThreads = 64;     // the caller's among them
// A file is parsed on at most this many threads, whatever the run's count:
// eight parse faster than the caller gathers their parts in order, and
// more only take the cores that the counting's writers need
// (doc/performance.md).
inline constexpr unsigned kMostSplitReaders = 8;
inline constexpr unsigned kSplitSlotsPerThread = 3;  // parts held a thread

// One part, parsed.
struct Part {
    std::int32_t* values;
    std::size_t count;
    Stop stop;              // Stop::end with ended_part: the part ended, not the input
    bool ended_part;
    std::uint64_t stop_at;  // where a reader of the input resumes after the stop
    std::uint64_t newlines;    // in the part, once it ended_part
    std::uint64_t last_start;  // offset just past its last newline; 0: none
    BadText bad;
    int error;
    // Its values tallied (read/part_tally.h), those before its stop when it
    // holds one, when the reading tallies and few enough of them are
    // distinct; distinct 0: not tallied.
    TallyRoom tally;
    std::size_t distinct;
    std::uint64_t index;    // of the part in the input
    bool ready;
    bool busy;              // claimed and not yet done with
};

struct SplitRead;

// A thread's parts go into slots of its own, kSplitSlotsPerThread from
// first_slot: the values of a part it parsed are then still in its own
// caches when it parses another, where a slot another core wrote last
// would have every line fetched from that core.
struct SplitWorker {
    SplitRead* split;
    unsigned char* store;
    TallyTable* tally;
    pthread_t thread;
    unsigned first_slot;
    unsigned index;  // of its slot_free
};

struct SplitRead {
    int fd;
    std::uint64_t origin;     // the offset where reading began
    std::size_t part_bytes;
    std::size_t value_cap;    // values a part can hold
    const BlockPath* block;
    void* memory;             // every store and every part's values
    std::size_t memory_bytes;
    SplitWorker workers[kMaxSplitThreads];
    unsigned running;
    SplitWorker own;          // the caller's, for parts it parses itself
    Part parts[kMaxSplitThreads * kSplitSlotsPerThread];
    unsigned slots;
    std::mutex lock;
    // Apart, so that a part handed over wakes the caller alone, and a slot
    // given back the thread it belongs to: woken all at once, a dozen
    // threads each took the lock only to wait again, for every part.
    std::condition_variable part_ready;
    std::condition_variable slot_free[kMaxSplitThreads];
    std::uint64_t claimed;    // parts that threads have taken up
    std::uint64_t next_from;  // where the next part to take up begins
    bool no_more;             // the last part is taken up
    bool tally;               // the parts are tallied
    bool tally_narrow;        // and those within kRangeSpan too
    std::uint64_t taken;      // parts the caller is done with
    bool quit;
    std::uint64_t lines_before;       // newlines before the part taken
    std::uint64_t last_start_before;  // offset just past the last of them
};

// Starts reading in on up to threads threads, the caller's among them and
// others started in sys/threads.h, in parts of part_bytes, when in is
// a regular file that nothing has been read from and that holds more than
// one part from its offset on. Returns false, having read nothing, when it
// does not, or when threads is 1 or no thread could be started: the caller
// reads in itself then.
bool StartSplitRead(SplitRead& split, Reader& in, unsigned threads, const SplitSizes& sizes = {});

// The next part in input order, once parsed; it stays the caller's until
// DoneWithPart. Only a part that ended_part has a next. While the next is
// not ready, the caller parses parts ahead itself.
const Part& NextPart(SplitRead& split);
void DoneWithPart(SplitRead& split);

// Ends the reading at the stop of part last, the last taken: in takes the
// stop's bad text and error, and its file's offset is left where a reader
// of the input resumes after that stop.
void EndSplitRead(SplitRead& split, const Part& last, Reader& in);

// Ends the reading after a failure while counting, leaving the file's
// offset where reading began.
void AbandonSplitRead(SplitRead& split);
