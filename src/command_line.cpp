#include "command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

const char kUsage[] =
    "Usage: tally [FILE]\n"
    "  or:  tally --merge [FILE]...\n"
    "Count how often each whole number occurs, and list the distinct numbers in\n"
    "ascending order, each with its count: \"value count\", a line each.\n"
    "\n"
    "Reads FILE, or standard input when FILE is absent or -, as decimal integers\n"
    "separated by white space, up to the first 0 or the end of the input.\n"
    "\n"
    "      --merge     merge listings that tally wrote, adding the counts of equal\n"
    "                  values; each FILE must hold \"value count\" lines in strictly\n"
    "                  ascending order (counts up to 9223372036854775807)\n"
    "      --help      display this help and exit\n"
    "      --version   output version information and exit\n"
    "\n"
    "Exit status: 0 when the list was read and listed, 1 after text that is not\n"
    "a number (with --merge: a line that is not a listing line, or out of order)\n"
    "or a failure to read, count or write, 2 for a wrong command line.\n";

CommandLine ParseCommandLine(int argc, char** argv) {
    enum : int { kHelp = 1, kVersion, kMerge };
    static const option kOptions[] = {
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {"merge", no_argument, nullptr, kMerge},
        {nullptr, 0, nullptr, 0},
    };
    CommandLine c{Action::count, nullptr, nullptr, 0, {}};
    bool merge = false;
    auto wrong = [&](const char* before, const char* what, const char* after) {
        c.action = Action::usage_error;
        (void)std::snprintf(c.problem, sizeof c.problem, "%s%s%s", before, what, after);
    };
    opterr = 0;  // the messages are ours, in tally's form
    optind = 1;
    for (;;) {
        const int previous = optind;
        const int opt = getopt_long(argc, argv, "", kOptions, nullptr);
        if (opt == -1) break;
        // The first of --help and --version is acted on where it stands, as
        // GNU tools do: nothing after it is looked at, not even an error.
        if (opt == kHelp) {
            c.action = Action::help;
            return c;
        }
        if (opt == kVersion) {
            c.action = Action::version;
            return c;
        }
        if (opt == kMerge) {
            merge = true;
            continue;
        }
        const char* arg = argv[previous < argc ? previous : argc - 1];
        if (optopt == kHelp || optopt == kVersion || optopt == kMerge) {
            char name[64];  // the option as written, without its "=..."
            (void)std::snprintf(name, sizeof name, "%.*s", static_cast<int>(std::strcspn(arg, "=")), arg);
            wrong("option '", name, "' doesn't allow an argument");
        } else if (optopt != 0) {
            const char letter[2] = {static_cast<char>(optopt), '\0'};
            wrong("invalid option -- '", letter, "'");
        } else {
            wrong("unrecognized option '", arg, "'");
        }
        return c;
    }
    if (merge) {
        c.action = Action::merge;
        c.files = argv + optind;
        c.file_count = static_cast<std::size_t>(argc - optind);
        if (std::count_if(c.files, c.files + c.file_count, [](const char* f) { return std::strcmp(f, "-") == 0; }) > 1)
            wrong("standard input named more than once", "", "");
        return c;
    }
    if (argc - optind > 1) {
        wrong("extra operand '", argv[optind + 1], "'");
        return c;
    }
    if (argc - optind == 1 && std::strcmp(argv[optind], "-") != 0) c.file = argv[optind];
    return c;
}
