/*
 * Runs the tally program as a child process, with chosen input, output and resource limits, and
 * collects what it printed and how it ended. The one-call runs meet in RunWith, which sets up the
 * descriptors, forks, feeds and drains the child on separate threads, and reaps it last.
 * StartTally and SpawnTally return right after the fork, leaving the descriptors and the reaping
 * to the caller. Argument arrays are built before each fork, and the child goes straight to
 * ExecTally, which never returns.
 */
#include "run_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

// The caller owns the returned descriptor, which stands skip bytes into the text; -1 means that
// some step failed, with nothing left open.
int FileWith(const std::string& text, std::size_t skip) {
    const int fd = memfd_create("tally-test", 0);
    if (fd < 0 || !WriteAll(fd, text.data(), text.size()) || lseek(fd, static_cast<off_t>(skip), SEEK_SET) < 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

namespace {

// tally may stop reading before its input is all written, as it should;
// the feeding thread must see EPIPE then, not die of SIGPIPE.
const bool kIgnoreSigpipe = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
}();

// Reads errno, so the call being checked must be the last one to have set it.
void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecTally(int in_fd, int out_fd, int err_fd, const Limits& limits,
                            char* const* argv, const char* cwd = nullptr) {
    // Status 126 means the directory could not be entered, 127 that exec failed. _exit leaves
    // alone the exit handlers and stdio buffers copied from the parent.
    if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
    if (limits.stack != 0) {
        const rlimit r{limits.stack, limits.stack};
        setrlimit(RLIMIT_STACK, &r);
    }
    if (limits.address_space != 0) {
        const rlimit r{limits.address_space, limits.address_space};
        setrlimit(RLIMIT_AS, &r);
    }
    if (limits.open_files != 0) {
        // A hard limit of 0 means the same as the soft one: 64 and 0 give 64/64, while 64 and 1024
        // let the child raise its own limit up to 1024.
        const rlimit r{limits.open_files, limits.open_files_hard != 0 ? limits.open_files_hard : limits.open_files};
        setrlimit(RLIMIT_NOFILE, &r);
    }
    // An ignored signal stays ignored across exec, so the child would otherwise inherit this
    // process's SIG_IGN.
    signal(SIGPIPE, SIG_DFL);
    // Descriptors are replaced in the order 0, 1, 2, so out_fd must not be 0, nor err_fd 0 or 1:
    // they would be overwritten before being copied.
    dup2(in_fd, 0);
    if (out_fd >= 0)
        dup2(out_fd, 1);
    else
        close(1);
    dup2(err_fd, 2);
    // Comes after the copies, since it closes their sources too, and catches low descriptors
    // opened without close-on-exec, such as those from FileWith.
    for (int fd = 3; fd < 256; ++fd) close(fd);
    char* const no_args[] = {const_cast<char*>("tally"), nullptr};
    execv(limits.glibc_heap ? TALLY_ON_GLIBC_BINARY : TALLY_BINARY, argv != nullptr ? argv : no_args);
    _exit(127);
}

}  // namespace

std::string Drain(int fd) {
    std::string s;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            s.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return s;
        }
    }
}

// An exit with status 1 gives 1 and signal 0; death by SIGKILL gives -1 and signal 9.
int Reap(int pid, int* signal) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    *signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // tally stopped reading early, as it may
        done += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

std::vector<std::string> ThreadArgs(const Limits& limits) {
    if (limits.threads == 0) return {};
    return {"-T", std::to_string(limits.threads)};
}

// argv for exec: "tally", then args; empty (tally alone) when there are none.
// Built before fork, as the child may not allocate.
std::vector<char*> ArgvOf(const std::vector<std::string>& args) {
    // The pointers lead into the strings of args, which must therefore outlive the exec; callers
    // keep them in named variables.
    std::vector<char*> argv;
    if (args.empty()) return argv;
    argv.push_back(const_cast<char*>("tally"));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

Ran RunWith(const std::string* input, Input how, Output to, Limits limits,
            const std::function<void(int)>* feed, const std::vector<std::string>* args = nullptr,
            const char* cwd = nullptr) {
    const std::vector<std::string> threads = ThreadArgs(limits);
    // Given args replace the thread option altogether, even when empty: limits.threads counts only
    // where args is null.
    const std::vector<char*> argv = ArgvOf(args != nullptr ? *args : threads);
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int in_read = -1;
    if (how == Input::pipe || how == Input::nonblocking_pipe) {
        Check(pipe2(in, O_CLOEXEC) == 0, "pipe");
        in_read = in[0];
        // The flag affects the read end alone, so the feeding thread's writes still block.
        if (how == Input::nonblocking_pipe) Check(fcntl(in_read, F_SETFL, O_NONBLOCK) == 0, "fcntl");
    } else if (how == Input::directory) {
        in_read = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        Check(in_read >= 0, "open");
    } else {
        // This branch needs input to be non-null, so a run with feed must not ask for a file.
        // Opening the path again gives a read-only descriptor at offset 0, which keeps the file
        // alive after the unlink.
        char path[] = "/tmp/tally-input-XXXXXX";
        const int fd = mkstemp(path);
        Check(fd >= 0, "mkstemp");
        Check(WriteAll(fd, input->data(), input->size()), "write");
        close(fd);
        in_read = open(path, O_RDONLY | O_CLOEXEC);
        unlink(path);
        Check(in_read >= 0, "open");
    }
    Check(pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0, "pipe");
    int out_fd = out[1];
    if (to == Output::dev_full) out_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (to == Output::closed) out_fd = -1;

    const pid_t pid = fork();
    Check(pid >= 0, "fork");
    if (pid == 0) ExecTally(in_read, out_fd, err[1], limits, argv.empty() ? nullptr : argv.data(), cwd);
    // With the parent's copies gone, Drain sees the end once the child's side closes, and the
    // feeder gets EPIPE once the child stops reading for good.
    close(in_read);
    close(out[1]);
    close(err[1]);
    if (to == Output::dev_full) close(out_fd);

    // Feed and drain at once, so that neither side can fill a pipe and wait.
    std::thread feeder;
    if (in[1] >= 0) {
        feeder = std::thread([fd = in[1], input, feed] {
            if (feed != nullptr)
                (*feed)(fd);
            else
                WriteAll(fd, input->data(), input->size());
            close(fd);
        });
    }
    Ran r;
    std::thread errs([&r, fd = err[0]] { r.err = Drain(fd); });
    r.out = Drain(out[0]);
    errs.join();
    if (feeder.joinable()) feeder.join();
    close(out[0]);
    close(err[0]);
    // Reaped only after both outputs have ended, as a child blocked on a full pipe would never
    // exit.
    r.status = Reap(pid, &r.signal);
    return r;
}

}  // namespace

Ran RunTally(const std::string& input, Input how, Output to, Limits limits) {
    return RunWith(&input, how, to, limits, nullptr);
}

Ran RunTallyWith(const std::vector<std::string>& args, const std::string& input,
                 const std::string& cwd, Limits limits) {
    return RunWith(&input, Input::pipe, Output::pipe, limits, nullptr, &args,
                   cwd.empty() ? nullptr : cwd.c_str());
}

Ran RunTallyFed(const std::function<void(int fd)>& feed, Limits limits, Input how,
                const std::vector<std::string>& args) {
    return RunWith(nullptr, how, Output::pipe, limits, &feed, args.empty() ? nullptr : &args);
}

// The child shares this process's stderr. The caller owns both returned descriptors and must close
// *to_child for the child to see the end of its input.
int StartTally(int* to_child, int* from_child, Limits limits) {
    int in[2];
    int out[2];
    const std::vector<std::string> args = ThreadArgs(limits);
    const std::vector<char*> argv = ArgvOf(args);
    Check(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0, "pipe");
    const pid_t pid = fork();
    Check(pid >= 0, "fork");
    if (pid == 0) ExecTally(in[0], out[1], 2, limits, argv.empty() ? nullptr : argv.data());
    close(in[0]);
    close(out[1]);
    *to_child = in[1];
    *from_child = out[0];
    return pid;
}

// The three descriptors stay open here and remain the caller's; an out_fd of -1 starts the child
// with stdout closed.
int SpawnTally(const std::vector<std::string>& args, int in_fd, int out_fd, int err_fd) {
    const std::vector<char*> argv = ArgvOf(args);
    const pid_t pid = fork();
    Check(pid >= 0, "fork");
    if (pid == 0) ExecTally(in_fd, out_fd, err_fd, Limits{}, argv.empty() ? nullptr : argv.data());
    return pid;
}

const char* TallyPath() { return TALLY_BINARY; }

// Tells how this test program was built, and is true under the thread sanitizer as well.
bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}
