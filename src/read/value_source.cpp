#include "read/value_source.h"

#include <algorithm>
#include <cstring>

#include "read/read_ahead.h"
#include "tree/chunk.h"

namespace {

// The chunk that the caller's thread reads into, that parts are gathered
// into, and that reading again after a failure runs through. Static, as are
// the ways' states: the stack may be small.
std::int32_t chunk[kChunk];
// Where the chunks of a round are gathered.
std::int32_t round_values[kRoundChunks * kChunk];
Chunk ring[kReadAheadSlots];
ReadAhead ahead;
SplitRead split;

Values Handed(ValueSource& s, const std::int32_t* values, std::size_t count, Stop stop) {
    s.handed += s.last_count;
    s.last_count = count;
    s.last_stop = stop;
    return {values, count, stop, TallyRoom{}, 0};
}

// Gathers parts into into[0..room) until it is full or a part holds the
// stop, so that the chunks are the ones one thread reads, however the parts
// fall; a tallied part that it would begin with goes whole when
// tallied_whole.
Values GatherParts(ValueSource& s, std::int32_t* into, std::size_t room, bool tallied_whole) {
    std::size_t held = 0;
    for (;;) {
        if (s.part == nullptr) {
            s.part = &NextPart(split);
            s.part_at = 0;
        }
        const Part& p = *s.part;
        // A tallied part that a chunk would begin with goes whole, with the
        // stop it holds.
        if (tallied_whole && held == 0 && s.part_at == 0 && p.distinct != 0) {
            s.part_at = p.count;
            Values whole = Handed(s, p.values, p.count, p.ended_part ? Stop::more : p.stop);
            whole.tally = p.tally;
            whole.distinct = p.distinct;
            return whole;
        }
        const std::size_t take = std::min(room - held, p.count - s.part_at);
        std::memcpy(into + held, p.values + s.part_at, take * sizeof *into);
        held += take;
        s.part_at += take;
        if (held == room) return Handed(s, into, held, Stop::more);
        if (!p.ended_part) return Handed(s, into, held, p.stop);
        DoneWithPart(split);
        s.part = nullptr;
    }
}

// Reads in again chunk by chunk, as far as the chunk holding value index:
// after a failure that leaves in's file where the caller's thread reading
// alone would have left it, whatever the sizes of the reads. A failure is
// rare and ends the run.
void ReadChunksThrough(Reader& in, std::uint64_t index) {
    std::uint64_t read = 0;
    ReadResult r{};
    do {
        r = ReadValues(in, chunk, kChunk);
        read += r.count;
    } while (read <= index && r.stop == Stop::more);
}

}  // namespace

ValueSource OpenValues(Reader& in, unsigned threads, SplitSizes plan) {
    ValueSource s{};
    s.in = &in;
    s.way = ReadWay::here;
    if (threads >= 2 && FileLeft(in) < plan.threads_from) threads = 1;
    if (threads < 2) return s;
    if (StartSplitRead(split, in, threads, plan)) {
        s.way = ReadWay::in_parts;
    } else if (StartReadAhead(ahead, in, ring)) {
        s.way = ReadWay::ahead;
    }
    return s;
}

Values NextValues(ValueSource& s) {
    switch (s.way) {
        case ReadWay::here:
            break;
        case ReadWay::ahead: {
            if (s.taken != nullptr) DoneWithChunk(ahead);
            const Chunk& b = NextChunk(ahead);
            s.taken = &b;
            // The thread reads no further: the Reader is the caller's again.
            if (b.result.stop != Stop::more) FinishReadAhead(ahead);
            return Handed(s, b.values, b.result.count, b.result.stop);
        }
        case ReadWay::in_parts:
            return GatherParts(s, chunk, kChunk, true);
    }
    const ReadResult r = ReadValues(*s.in, chunk, kChunk);
    return Handed(s, chunk, r.count, r.stop);
}

Values NextRound(ValueSource& s) {
    if (s.way != ReadWay::in_parts) return NextValues(s);
    return GatherParts(s, round_values, kRoundChunks * kChunk, false);
}

void EndValues(ValueSource& s) {
    if (s.way == ReadWay::in_parts) {
        EndSplitRead(split, *s.part, *s.in);
        return;
    }
    // The reads stopped past the 0 or the bad text: the rest goes back.
    if (s.last_stop == Stop::zero || s.last_stop == Stop::bad_text) GiveBackUnread(*s.in);
}

void AbandonValues(ValueSource& s, std::size_t i) {
    switch (s.way) {
        case ReadWay::here:
            return;  // the reads for the chunk are done, and no more
        case ReadWay::ahead:
            AbandonReadAhead(ahead, *s.taken);
            return;
        case ReadWay::in_parts:
            AbandonSplitRead(split);
            ReadChunksThrough(*s.in, s.handed + i);
            return;
    }
}
