// What the command line asks for: `tally [-T N] [FILE]`, `tally --merge
// [FILE...]`, --help, --version.
#pragma once

#include <cstddef>

enum class Action : unsigned char { count, merge, help, version, usage_error };

struct CommandLine {
    Action action;
    const char* file;     // count: the file to read; null for standard input
    char* const* files;   // merge: the listings to merge, file_count of them
    std::size_t file_count;
    unsigned threads;     // count: -T N; 0 when not given (as many as the
                          // process may run on)
    char problem[160];    // usage_error: what is wrong, for the message
};

// The most threads a command line can ask for.
inline constexpr unsigned kMaxThreads = 1024;

// Parses argv with getopt_long; reads nothing and writes nothing.
CommandLine ParseCommandLine(int argc, char** argv);

// The text of --help.
extern const char kUsage[];
