// Runs the built tally binary as a real process, the way a shell would.
#pragma once

#include <functional>
#include <string>
#include <vector>
#include <sys/resource.h>

struct Ran {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 when killed
    int signal = 0;   // the signal that killed it
};

// directory: "/", which read(2) refuses; nonblocking_pipe: a pipe whose
// reading end is O_NONBLOCK, as an event loop may leave standard input.
enum class Input { pipe, file, directory, nonblocking_pipe };
enum class Output { pipe, dev_full, closed };

struct Limits {
    rlim_t stack = 0;         // RLIMIT_STACK in bytes, 0 for none
    rlim_t address_space = 0; // RLIMIT_AS in bytes, 0 for none
    rlim_t open_files = 0;    // RLIMIT_NOFILE, soft and hard, 0 for none
    rlim_t open_files_hard = 0;  // a higher hard limit of open files, 0 for
                                 // the same as the soft one
    unsigned threads = 0;     // runs `tally -T threads` when not 0 and no
                              // other arguments are given
    bool glibc_heap = false;  // runs the program built on glibc's malloc
                              // rather than on mimalloc, for the tests of
                              // glibc's heap's tuning, which mimalloc's
                              // program never runs (the same program where
                              // tally is built without mimalloc)
};

Ran RunTally(const std::string& input, Input how = Input::pipe, Output to = Output::pipe,
             Limits limits = {});

// Runs tally with these arguments after its name, input on a pipe, in the
// directory cwd (the test's own when empty).
Ran RunTallyWith(const std::vector<std::string>& args, const std::string& input,
                 const std::string& cwd = "", Limits limits = {});

// Runs tally with standard input a pipe (how: pipe or nonblocking_pipe) that
// feed writes to; feed runs on a thread of its own and must not close the
// descriptor. args, when not empty, are the arguments after tally's name.
Ran RunTallyFed(const std::function<void(int fd)>& feed, Limits limits = {}, Input how = Input::pipe,
                const std::vector<std::string>& args = {});

// Writes all of data to fd, retrying interrupted and short writes; returns
// false when the reader has gone.
bool WriteAll(int fd, const char* data, std::size_t size);

// A regular file in memory holding text, open at offset skip; -1 when it
// cannot be made.
int FileWith(const std::string& text, std::size_t skip = 0);

// Starts tally with a pipe on standard input that the caller writes to and
// closes; returns the pid and sets *to_child and *from_child.
int StartTally(int* to_child, int* from_child, Limits limits = {});

// Starts tally with these arguments after its name and the given
// descriptors as its standard input, output and error; returns the pid.
int SpawnTally(const std::vector<std::string>& args, int in_fd, int out_fd, int err_fd);

// Reads fd to its end.
std::string Drain(int fd);

// Waits for pid; returns the exit status, or -1 with *signal set.
int Reap(int pid, int* signal);

// The built tally binary.
const char* TallyPath();

// Whether this test binary runs under AddressSanitizer or ThreadSanitizer,
// which reserve more address space than any RLIMIT_AS test can allow.
bool UnderAddressSanitizer();
