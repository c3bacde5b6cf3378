// Reads the list of whole numbers: decimal, an optional sign directly
// followed by digits, separated by white space, reduced modulo 2^32 into a
// signed 32-bit value, up to the first number whose value is 0.
#pragma once

#include <cstddef>
#include <cstdint>

struct BlockPath;

// The six white-space bytes of the C locale, which separate numbers: space,
// \t, \n, \v, \f, \r.
constexpr bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Why reading stopped.
enum class Stop : unsigned char {
    more,        // the output array is full; reading can go on
    zero,        // a 0 was read: the list is complete
    end,         // the input ended between numbers
    bad_text,    // text that does not begin a number (see Reader::bad)
    read_error,  // read(2) failed (see Reader::source.error)
};

// What was found where a number should have begun.
struct BadText {
    std::uint64_t offset;  // from where reading began, counting from 0
    std::uint64_t line;    // counting from 1
    std::uint64_t column;  // in bytes, counting from 1
    unsigned char text[16];
    std::size_t length;    // bytes of text kept
    bool cut;              // the text went on past those bytes
};

struct Reader {
    const BlockPath* block;  // how whole blocks are read: BestBlockPath()
                             // when made; tests set it to compare the paths

    // Where the bytes come from.
    struct Source {
        int fd;                // -1 when all of the input is in memory
        unsigned char* store;  // where reads from fd land
        std::size_t cap;
        bool eof;
        int error;             // errno of a failed read
        int stop_fd;           // an eventfd that ends a read that waits
                               // (sys/io.h), or -1
        bool ranged;           // read with pread(2) from at up to limit,
        std::uint64_t at;      // leaving the descriptor's offset alone
        std::uint64_t limit;
    } source;

    // The bytes at hand: data[pos..len) is still to be parsed.
    struct Window {
        const unsigned char* data;
        std::size_t pos;
        std::size_t len;
        std::uint64_t base;  // offset of data[0] in the input
    } window;

    // A number (or sign) cut off by the end of the window, carried to the
    // next.
    struct Carry {
        unsigned char state;
        bool negative;
        std::uint32_t acc;
        unsigned char sign;  // the sign character, for BadText
        std::uint64_t sign_offset;
    } carry;

    // Lines are counted only in bytes that are dropped, a window at a time,
    // and in the rest when a message needs a line number.
    struct Lines {
        std::uint64_t dropped;     // newlines in the bytes before data[0]
        std::uint64_t last_start;  // offset just past the last of them
    } lines;

    BadText bad;
};

Reader MakeFdReader(int fd, unsigned char* store, std::size_t cap);
Reader MakeMemoryReader(const unsigned char* data, std::size_t size);

// Reads the bytes of a regular file from offset from up to offset to (or
// its end) as a part of an input whose reading began at offset origin: the
// offsets it reports count from origin, its lines from the part's start,
// and Lines::last_start stays 0 until the part has a newline.
Reader MakeRangeReader(int fd, unsigned char* store, std::size_t cap, std::uint64_t origin, std::uint64_t from,
                       std::uint64_t to);

struct ReadResult {
    std::size_t count;  // values stored in out, none of them 0
    Stop stop;
};

// Parses values into out[0..max) until out is full or reading stops. Blocks
// only when it needs more input to go on.
ReadResult ReadValues(Reader& r, std::int32_t* out, std::size_t max);

// The offset in the input of the next byte to parse.
inline std::uint64_t ReadOffset(const Reader& r) { return r.window.base + r.window.pos; }

// The offset in the input just past the bytes read from it so far.
inline std::uint64_t ReadEnd(const Reader& r) { return r.window.base + r.window.len; }

// Whether the input is a regular file, whose reads never wait and whose
// offset can be moved back.
bool ReadsARegularFile(const Reader& r);

// Hands the bytes read past offset back to the input when it is a regular
// file, so that the next reader of the same open file starts there.
void GiveBackPast(Reader& r, std::uint64_t offset);

// GiveBackPast the point where reading stopped: the next byte to parse, or
// after a bad text, the start of the text.
void GiveBackUnread(Reader& r);
