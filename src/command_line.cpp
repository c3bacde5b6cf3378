#include "command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

const char kUsage[] =
    "Usage: tally [-T N] [FILE]\n"
    "  or:  tally --merge [FILE]...\n"
    "Count how often each whole number occurs, and list the distinct numbers in\n"
    "ascending order, each with its count: \"value count\", a line each.\n"
    "\n"
    "Reads FILE, or standard input when FILE is absent or -, as decimal integers\n"
    "separated by white space, up to the first 0 or the end of the input.\n"
    "\n"
    "  -T, --threads=N  use up to N threads; the default is one for each CPU\n"
    "                   tally may run on, of which each stage takes only as\n"
    "                   many as pay: fewer for a small input, or where few\n"
    "                   values are new. The output is the same for every N\n"
    "      --merge      merge listings that tally wrote, adding the counts of\n"
    "                   equal values; each FILE must hold \"value count\" lines\n"
    "                   in strictly ascending order (counts up to\n"
    "                   9223372036854775807)\n"
    "      --help       display this help and exit\n"
    "      --version    output version information and exit\n"
    "\n"
    "Exit status: 0 when the list was read and listed, 1 after text that is not\n"
    "a number (with --merge: a line that is not a listing line, or out of order)\n"
    "or a failure to read, count or write, 2 for a wrong command line.\n";

namespace {

// A thread count is a positive decimal number, as GNU tools read one:
// leading blanks and a plus sign allowed, leading zeros only zeros (010 is
// ten), nothing after the digits. More than kMaxThreads is taken as
// kMaxThreads, as no machine tally runs on has more cores to give. Returns
// 0 for anything else.
unsigned ParseThreads(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    if (*text == '+') ++text;
    if (*text < '0' || *text > '9') return 0;  // no minus, no second sign
    errno = 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (*end != '\0' || n == 0) return 0;
    if (errno == ERANGE || n > kMaxThreads) return kMaxThreads;
    return static_cast<unsigned>(n);
}

// The option as written, without its "=...".
struct Name {
    char text[64];
};
// The array is returned inside the struct, so the text outlives this call and is still there while
// wrong() copies it. A name of more than 63 characters is cut.
Name OptionName(const char* arg) {
    Name n{};
    (void)std::snprintf(n.text, sizeof n.text, "%.*s", static_cast<int>(std::strcspn(arg, "=")), arg);
    return n;
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
    // kThreads equals the short option's letter, so -T and --threads reach the same branch. The
    // others count from 1, which keeps them apart from option letters and from the 0 tested for
    // below.
    enum : int { kHelp = 1, kVersion, kMerge, kThreads = 'T' };
    static const option kOptions[] = {
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {"merge", no_argument, nullptr, kMerge},
        {"threads", required_argument, nullptr, kThreads},
        {nullptr, 0, nullptr, 0},
    };
    CommandLine c{Action::count, nullptr, nullptr, 0, 0, {}};
    bool merge = false;
    auto wrong = [&](const char* before, const char* what, const char* after) {
        c.action = Action::usage_error;
        (void)std::snprintf(c.problem, sizeof c.problem, "%s%s%s", before, what, after);
    };
    opterr = 0;  // the messages are ours, in tally's form
    // optind is global and keeps its place between calls, so the scan is set back to the first
    // argument.
    optind = 1;
    for (;;) {
        const int previous = optind;
        // The leading colon in ":T:" makes a missing argument come back as ':' instead of '?', so
        // it can have its own message.
        const int opt = getopt_long(argc, argv, ":T:", kOptions, nullptr);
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
        if (opt == kThreads) {
            // A later -T replaces an earlier one: "-T 2 -T 8" leaves 8. ParseThreads returns 0
            // only for bad text, so 0 can still mean "not given" in the result.
            c.threads = ParseThreads(optarg);
            if (c.threads == 0) {
                wrong("invalid number of threads: '", optarg, "'");
                return c;
            }
            continue;
        }
        const char* arg = argv[previous < argc ? previous : argc - 1];
        if (opt == ':') {  // an option that needs an argument came without one
            if (optopt == kThreads && arg[1] != '-') {
                wrong("option requires an argument -- '", "T", "'");
            } else {
                wrong("option '", OptionName(arg).text, "' requires an argument");
            }
            return c;
        }
        // For "--help=x" getopt_long leaves the option's own value in optopt; an unknown letter
        // leaves that letter, and an unknown long option leaves 0.
        if (optopt == kHelp || optopt == kVersion || optopt == kMerge) {
            wrong("option '", OptionName(arg).text, "' doesn't allow an argument");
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
        // files points into argv itself, so argv must outlive the result. With no operands
        // file_count is 0.
        c.files = argv + optind;
        c.file_count = static_cast<std::size_t>(argc - optind);
        // Standard input can be read through only once, so "-" may stand for at most one listing.
        if (std::count_if(c.files, c.files + c.file_count, [](const char* f) { return std::strcmp(f, "-") == 0; }) > 1)
            wrong("standard input named more than once", "", "");
        return c;
    }
    if (argc - optind > 1) {
        wrong("extra operand '", argv[optind + 1], "'");
        return c;
    }
    // A "-" leaves file null, just as a missing operand does.
    if (argc - optind == 1 && std::strcmp(argv[optind], "-") != 0) c.file = argv[optind];
    return c;
}
