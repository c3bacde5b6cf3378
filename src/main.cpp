/*
 * Parses the command line once, then either answers at once with help, version, a usage error or a
 * merge, or falls out of the switch to count one input through a static buffer; each path's result
 * is the exit status.
 */
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "command_line.h"
#include "driver.h"
#include "merge/merge.h"
#include "sys/threads.h"
#include "write/report.h"

namespace {
// Static, not on the stack: tally runs in a small stack, and the heap is
// for the tree's nodes.
unsigned char input_buffer[1 << 17];
}  // namespace

int main(int argc, char** argv) {
    const CommandLine c = ParseCommandLine(argc, argv);
    switch (c.action) {
        case Action::help:
            return ShowText(StandardOutput(), kUsage);
        case Action::version:
            return ShowText(StandardOutput(), "tally " TALLY_VERSION "\n");
        // Status 2 sets a bad command line apart from the 1 of a file that cannot be opened.
        case Action::usage_error:
            ReportUsage(c.problem);
            return 2;
        case Action::merge:
            return RunMerge(c.files, c.file_count);
        case Action::count:
            break;
    }
    // Without a file name, descriptor 0, standard input, is read and c.file stays null on its way
    // to Tally.
    int fd = 0;
    if (c.file != nullptr) {
        fd = open(c.file, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            Report(c.file, std::strerror(errno));
            return 1;
        }
    }
    Reader in = MakeFdReader(fd, input_buffer, sizeof input_buffer);
    // A thread count of 0 stands for none chosen, so CpuCount() decides; 3 is passed on as 3.
    return Tally(in, StandardOutput(), c.file, c.threads != 0 ? c.threads : CpuCount());
}
