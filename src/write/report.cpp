#include "write/report.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "sys/io.h"

namespace {

// Writes the parts as one message in one write(2). Fixed buffers, not
// std::string: one of the failures reported is the heap running out.
void Say(std::initializer_list<const char*> parts) {
    char line[512];
    std::size_t n = 0;
    for (const char* part : parts) {
        const std::size_t room = sizeof line - 1 - n;  // 1 for the newline
        const std::size_t len = std::min(std::strlen(part), room);
        std::copy(part, part + len, line + n);
        n += len;
    }
    line[n++] = '\n';
    // A failure here leaves nowhere to tell of it; the exit status still does.
    (void)WriteAll(2, line, n);
}

}  // namespace

void Report(const char* where, const char* what) { Say({"tally: ", where, ": ", what}); }

void ReportUsage(const char* what) { Say({"tally: ", what, "\nTry 'tally --help'."}); }

char* QuoteBytes(char* dst, std::size_t cap, const unsigned char* text, std::size_t length,
                 bool cut) {
    static const char kHex[] = "0123456789abcdef";
    std::size_t n = 0;
    auto put = [&](char c) {
        if (n + 1 < cap) dst[n++] = c;
    };
    put('"');
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = text[i];
        if (c == '"' || c == '\\') {
            put('\\');
            put(static_cast<char>(c));
        } else if (c >= 0x20 && c < 0x7f) {
            put(static_cast<char>(c));
        } else {
            put('\\');
            put('x');
            put(kHex[c >> 4]);
            put(kHex[c & 15]);
        }
    }
    put('"');
    if (cut) {
        put('.');
        put('.');
        put('.');
    }
    dst[n] = '\0';
    return dst;
}
