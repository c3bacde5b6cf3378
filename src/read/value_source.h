// The input's values a chunk at a time, whichever way they are read: on the
// caller's thread, read ahead on a thread of their own, or, for a large
// regular file, in parts on several threads. Every way hands over the
// values, with the very stops, that one thread reading chunk by chunk gets,
// and leaves the input where that thread leaves it; in chunks of the very
// same values, but for whole parts that were tallied.
#pragma once

#include <cstddef>
#include <cstdint>

#include "read/reader.h"
#include "read/split_read.h"


enum class ReadWay : unsigned char { here, ahead, in_parts };

struct Chunk;

struct ValueSource {
    Reader* in;
    ReadWay way;
    const Chunk* taken;         // ahead: the chunk handed over last, or null
    const Part* part;           // in_parts: the part being gathered, or null
    std::size_t part_at;        // in_parts: its values gathered so far
    std::uint64_t handed;       // values in the chunks before the last
    std::size_t last_count;     // values in the last chunk handed over
    Stop last_stop;             // and its stop
};

// One chunk: kChunk values while stop is Stop::more, and after that the
// values before the stop, perhaps none. Or, read in parts, a whole part
// tallied as it was parsed, with no stop in it: more values than a chunk,
// perhaps, and distinct not 0.
struct Values {
    const std::int32_t* values;
    std::size_t count;
    Stop stop;
    TallyRoom tally;  // the part's tally (read/part_tally.h), when distinct is not 0
    std::size_t distinct;
};

// Starts reading in on up to threads threads, as plan says (read/split_read.h),
// falling back to fewer threads, down to the caller's alone, where threads
// cannot be had.
ValueSource OpenValues(Reader& in, unsigned threads, SplitSizes plan = {});

// The next chunk; it stays the caller's until the next call. Not called again
// after a chunk whose stop is not Stop::more.
Values NextValues(ValueSource& s);

// The values of the next kRoundChunks chunks at once, where the input is
// read in parts: a failure then reads the file again as far as the chunk
// that holds it, whichever chunk of the round that is (AbandonValues). The
// values of as many chunks, in order, one array; a tallied part comes as
// its values. Read any other way, the next chunk, as NextValues gives it.
Values NextRound(ValueSource& s);

// Ends the reading after the chunk with the stop was counted whole: in holds
// the stop's bad text or error, and its file's offset is just past what was
// read of the list (the 0, or up to the bad text).
void EndValues(ValueSource& s);

// Ends the reading after counting failed at value i of the last chunk or
// round: in's file's offset is where reading chunk by chunk up to the chunk
// that holds it leaves it.
void AbandonValues(ValueSource& s, std::size_t i);
