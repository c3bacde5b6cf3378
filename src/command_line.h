// What the command line asks for: `tally [FILE]`, --help, --version.
#pragma once

enum class Action : unsigned char { count, help, version, usage_error };

struct CommandLine {
    Action action;
    const char* file;     // count: the file to read; null for standard input
    char problem[160];    // usage_error: what is wrong, for the message
};

// Parses argv with getopt_long; reads nothing and writes nothing.
CommandLine ParseCommandLine(int argc, char** argv);

// The text of --help.
extern const char kUsage[];
