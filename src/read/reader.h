// Reads the list of whole numbers: decimal, an optional sign directly
// followed by digits, separated by white space, reduced modulo 2^32 into a
// signed 32-bit value, up to the first number whose value is 0.
#pragma once

#include <cstddef>
#include <cstdint>

enum class Stop : unsigned char {
    more,        // the output array is full; reading can go on
    zero,        // a 0 was read: the list is complete
    end,         // the input ended between numbers
    bad_text,    // text that does not begin a number (see Reader::bad)
    read_error,  // read(2) failed (see Reader::error)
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

// How whole blocks of numbers are read: each path needs what the one before
// it needs, and more of the processor.
enum class ReadPath : unsigned char { sse2, avx2, avx512 };

// Whether this processor can take path.
bool ReadPathRuns(ReadPath path);

// The fastest path this processor can take; readers take it when made.
ReadPath BestReadPath();

struct Reader {
    ReadPath path;              // BestReadPath() when made; tests set it to
                                // compare the paths
    int fd;                     // -1 when all of the input is in data
    const unsigned char* data;  // the bytes being parsed
    std::size_t pos;
    std::size_t len;
    unsigned char* store;       // where reads from fd land
    std::size_t cap;
    std::uint64_t base;         // offset of data[0] in the input
    bool eof;
    int error;                  // errno of a failed read

    // A number (or sign) cut off by the end of data, carried to the next.
    unsigned char state;
    bool negative;
    std::uint32_t acc;
    unsigned char sign;                 // the sign character, for BadText
    std::uint64_t sign_offset;

    // Lines are counted only in data that is dropped, a buffer at a time,
    // and in the rest when a message needs a line number.
    std::uint64_t lines_dropped;      // newlines in the bytes before data[0]
    std::uint64_t last_line_start;    // offset just past the last of them
    BadText bad;
};

Reader MakeFdReader(int fd, unsigned char* store, std::size_t cap);
Reader MakeMemoryReader(const unsigned char* data, std::size_t size);

struct ReadResult {
    std::size_t count;  // values stored in out, none of them 0
    Stop stop;
};

// Parses values into out[0..max) until out is full or reading stops. Blocks
// only when it needs more input to go on.
ReadResult ReadValues(Reader& r, std::int32_t* out, std::size_t max);

// Hands the bytes read past the point where reading stopped back to the
// input when it is a regular file, so that the next reader of the same open
// file starts there. After a bad text, that point is the start of the text.
void GiveBackUnread(Reader& r);
