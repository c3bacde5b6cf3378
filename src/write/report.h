// The one way tally tells about a failure: "tally: where: what" on standard
// error, in one write(2) where the pipe takes it whole, and waited for where
// it is full for a moment (sys/io.h).
#pragma once

#include <cstddef>

void Report(const char* where, const char* what);

// A command line tally cannot run: "tally: what" and where to find help.
void ReportUsage(const char* what);

// Quotes bytes for a message: printable ASCII as is, '"' and '\' with a
// backslash, anything else as \xHH; "..." after the quote when cut. Writes
// at most cap - 1 bytes and a NUL; returns dst.
char* QuoteBytes(char* dst, std::size_t cap, const unsigned char* text, std::size_t length,
                 bool cut);
