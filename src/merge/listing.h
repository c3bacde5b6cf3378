// Reading a listing as tally writes it, "value count\n" a line in strictly
// ascending order of value, and checking it on the way: the input of
// tally --merge.
#pragma once

#include <cstddef>
#include <cstdint>

// One line of a listing.
struct ListingLine {
    std::int32_t value;
    std::int64_t count;  // at least 1; merged listings hold sums past INT32_MAX
};

// Parses p[0..end) as one line without its newline: the value in plain
// decimal (an optional '-', no '+', no leading zeros) within the signed
// 32-bit range, one space, the count in plain decimal from 1 to INT64_MAX.
// Like std::from_chars, it reports and does not throw: returns whether the
// text is such a line, and fills *line only then.
bool ParseListingLine(const char* p, const char* end, ListingLine* line);

// The longest line ParseListingLine can accept: "-2147483648 9223372036854775807".
inline constexpr std::size_t kMaxListingLine = 11 + 1 + 19;

// One input of the merge, read front to back once, a buffer at a time.
struct ListingInput {
    int fd;
    const char* name;  // for messages: the file's name, or "standard input"
    char* buf;
    std::size_t cap;   // more than kMaxListingLine + 1
    std::size_t pos;
    std::size_t len;
    bool eof;
    int error;              // errno of a failed read
    std::uint64_t line;     // lines taken so far
    bool started;           // last holds the value of the line before
    std::int32_t last;
    unsigned char bad[16];  // the start of a line that is not a listing line
    std::size_t bad_length;
    bool bad_cut;           // the line went on past those bytes
};

ListingInput MakeListingInput(int fd, const char* name, char* buf, std::size_t cap);

enum class Next : unsigned char {
    line,           // *line holds the next line
    end,            // the listing has ended
    bad_line,       // a line that is not "value count" (in.bad)
    not_ascending,  // *line does not come after in.last
    read_error,     // read(2) failed (in.error)
};

// Takes the next line of in. A last line without its newline is a line.
Next NextLine(ListingInput& in, ListingLine* line);
