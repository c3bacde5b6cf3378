// An independent model of tally for differential tests: the plainest code
// that follows the grammar, a std::map and printf.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

struct Model {
    std::string listing;
    enum { zero, end, bad_text } stop;
    std::size_t bad_offset = 0;
    std::string message;  // standard error, as tally writes it
};

// "tally: line L, column C: not a number: "TEXT"", TEXT the bytes up to the
// next white space, at most 16 of them ("..." after the quote when there are
// more), printable ASCII as is, '"' and '\' escaped, other bytes as \xHH.
inline std::string ExpectedMessage(const std::string& s, std::size_t at) {
    const std::size_t line_start = at == 0 ? 0 : s.rfind('\n', at - 1) + 1;  // npos + 1 is 0
    std::size_t line = 1;
    for (std::size_t k = 0; k < at; ++k) line += s[k] == '\n' ? 1u : 0u;
    std::string text;
    std::size_t k = at;
    for (; k < s.size() && k - at < 16 && std::string(" \t\n\v\f\r").find(s[k]) == std::string::npos; ++k) {
        const auto c = static_cast<unsigned char>(s[k]);
        char esc[8];
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            text += static_cast<char>(c);
        } else {
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            text += esc;
        }
    }
    const bool cut = k - at == 16 && k < s.size() && std::string(" \t\n\v\f\r").find(s[k]) == std::string::npos;
    return "tally: line " + std::to_string(line) + ", column " + std::to_string(at - line_start + 1) +
           ": not a number: \"" + text + "\"" + (cut ? "..." : "") + "\n";
}

inline Model RunModel(const std::string& s) {
    std::map<std::int32_t, long long> counts;
    Model m{};
    std::size_t i = 0;
    auto space = [&](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    auto digit = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
    for (;;) {
        while (i < s.size() && space(s[i])) ++i;
        if (i == s.size()) {
            m.stop = Model::end;
            break;
        }
        const std::size_t start = i;
        bool negative = false;
        if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
        if (!digit(i)) {
            m.stop = Model::bad_text;
            m.bad_offset = start;
            m.message = ExpectedMessage(s, start);
            break;
        }
        std::uint64_t v = 0;  // kept below 2^32 after every digit
        while (digit(i)) v = (v * 10 + static_cast<std::uint64_t>(s[i++] - '0')) % 4294967296u;
        if (negative) v = (4294967296u - v) % 4294967296u;
        const std::int64_t value = v >= 2147483648u ? static_cast<std::int64_t>(v) - 4294967296 : static_cast<std::int64_t>(v);
        if (value == 0) {
            m.stop = Model::zero;
            break;
        }
        ++counts[static_cast<std::int32_t>(value)];
    }
    for (const auto& [value, count] : counts) {
        char line[64];
        std::snprintf(line, sizeof line, "%d %lld\n", value, count);
        m.listing += line;
    }
    return m;
}
