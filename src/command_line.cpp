#include "command_line.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

const char kUsage[] =
    "Usage: tally [FILE]\n"
    "Count how often each whole number occurs, and list the distinct numbers in\n"
    "ascending order, each with its count: \"value count\", a line each.\n"
    "\n"
    "Reads FILE, or standard input when FILE is absent or -, as decimal integers\n"
    "separated by white space, up to the first 0 or the end of the input.\n"
    "\n"
    "      --help      display this help and exit\n"
    "      --version   output version information and exit\n"
    "\n"
    "Exit status: 0 when the list was read and listed, 1 after text that is not\n"
    "a number or a failure to read, count or write, 2 for a wrong command line.\n";

CommandLine ParseCommandLine(int argc, char** argv) {
    enum : int { kHelp = 1, kVersion = 2 };
    static const option kOptions[] = {
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    CommandLine c{Action::count, nullptr, {}};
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
        const char* arg = argv[previous < argc ? previous : argc - 1];
        if (optopt == kHelp || optopt == kVersion) {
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
    if (argc - optind > 1) {
        wrong("extra operand '", argv[optind + 1], "'");
        return c;
    }
    if (argc - optind == 1 && std::strcmp(argv[optind], "-") != 0) c.file = argv[optind];
    return c;
}
