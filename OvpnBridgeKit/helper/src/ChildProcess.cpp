#include "OvpnBridgeKit/ChildProcess.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace OvpnBridgeKit {
namespace {

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

void reap(pid_t pid) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
}

// What the child needs up to its exec, prepared before it starts. The child shares the helper's
// memory and the helper is suspended until the exec (CLONE_VM | CLONE_VFORK), so the child writes
// its error here and the helper reads it after.
struct ChildStart {
    pid_t parent;
    const char* program;
    char* const* argv;
    char* const* envp;
    int in, out, err;
    int error = 0;
};

// Ends the child before its exec with `error` for the helper.
[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) void failChild(ChildStart& start, int error) {
    start.error = error;
    ::_exit(127);
}

// The child, up to its exec: only async-signal-safe calls, no allocation. It runs on a stack the
// sanitizers do not know and never returns to them, so it is not instrumented.
__attribute__((no_sanitize("address", "undefined"))) int runChild(void* arg) {
    auto& start = *static_cast<ChildStart*>(arg);
    // Every signal at its default disposition (the handlers are the helper's), a session of its own.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(sig, &dfl, nullptr);
    }
    if (::setsid() < 0) failChild(start, errno);
    // The program ends with the thread that started it. When that already ended before this line,
    // no signal comes: the child belongs to someone else by now and gives up.
    if (::prctl(PR_SET_PDEATHSIG, ChildProcess::kParentDeathSignal) != 0) failChild(start, errno);
    if (::getppid() != start.parent) failChild(start, ESRCH);
    // dup2 clears close-on-exec on 0, 1 and 2; everything above 2 goes with the exec.
    if (::dup2(start.in, 0) < 0 || ::dup2(start.out, 1) < 0 || ::dup2(start.err, 2) < 0) failChild(start, errno);
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) failChild(start, errno);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(start.program, start.argv, start.envp);
    failChild(start, errno);
}

constexpr std::size_t kChildStackSize = 256 * 1024;

}  // namespace

// The child is started as posix_spawn starts one (clone with CLONE_VM | CLONE_VFORK: the helper's
// memory is never copied, as a fork of a multi-threaded process with a large address space would
// cost milliseconds), with one step posix_spawn cannot take: the parent-death signal, set in the
// child before its exec. The program is executed through /proc/<helper>/fd/<programFd>: the kernel
// follows that link to the very file the descriptor holds open (as fexecve does), never to a path
// someone could replace. The helper is suspended while the child runs up to its exec, so the
// descriptor is open all along.
ChildProcess ChildProcess::spawn(int programFd, const std::vector<std::string>& argv,
                                 const std::vector<std::string>& environment) {
    if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "spawn without argv[0]");
    if (programFd < 0) throw std::system_error(EBADF, std::generic_category(), "cannot execute " + argv.front());
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment;
    std::vector<char*> argvPointers;
    for (auto& a : args) argvPointers.push_back(a.data());
    argvPointers.push_back(nullptr);
    std::vector<char*> envPointers;
    for (auto& e : env) envPointers.push_back(e.data());
    envPointers.push_back(nullptr);
    const std::string program = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(programFd);

    // Three pipes: the program's standard input, output and error.
    int fds[6];
    std::fill(std::begin(fds), std::end(fds), -1);
    auto closeAll = [&fds] {
        for (int& fd : fds) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    };
    for (int i = 0; i < 6; i += 2) {
        if (::pipe2(fds + i, O_CLOEXEC) != 0) {
            const int e = errno;
            closeAll();
            throw std::system_error(e, std::generic_category(), "pipe");
        }
    }
    int* in = fds;
    int* out = fds + 2;
    int* err = fds + 4;
    // The child's ends are moved to 0, 1 and 2 one after the other: none of them may itself be 0,
    // 1 or 2 (a helper started with those closed gets them from pipe2), or an earlier move would
    // overwrite a later source. Such an end is lifted above 2 first.
    for (int* childEnd : {&in[0], &out[1], &err[1]}) {
        if (*childEnd > 2) continue;
        const int lifted = ::fcntl(*childEnd, F_DUPFD_CLOEXEC, 3);
        if (lifted < 0) {
            const int e = errno;
            closeAll();
            throw std::system_error(e, std::generic_category(), "fcntl");
        }
        ::close(*childEnd);
        *childEnd = lifted;
    }

    ChildStart start{::getpid(), program.c_str(), argvPointers.data(), envPointers.data(), in[0], out[1], err[1]};
    void* stack = ::mmap(nullptr, kChildStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        const int e = errno;
        closeAll();
        throw std::system_error(e, std::generic_category(), "mmap");
    }
    // No handler of the helper may run in the child, on the helper's memory, before its
    // dispositions are reset.
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::clone(runChild, static_cast<char*>(stack) + kChildStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD,
                              &start);
    const int cloneError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::munmap(stack, kChildStackSize);
    if (pid < 0) {
        closeAll();
        throw std::system_error(cloneError, std::generic_category(), "clone");
    }
    if (start.error != 0) {
        // The child could not execute the program and has ended: reaped, nothing left open.
        reap(pid);
        closeAll();
        throw std::system_error(start.error, std::generic_category(), "cannot execute " + argv.front());
    }

    ChildProcess child;
    child.pid_ = pid;
    // Not reaped yet, so the pid still names this child.
    child.pidfd_ = pidfdOpen(pid);
    if (child.pidfd_ < 0) {
        const int e = errno;
        ::kill(pid, SIGKILL);
        reap(pid);
        closeAll();
        throw std::system_error(e, std::generic_category(), "pidfd_open");
    }
    for (int* childEnd : {&in[0], &out[1], &err[1]}) {
        ::close(*childEnd);
        *childEnd = -1;
    }
    child.stdinFd_ = std::exchange(in[1], -1);
    child.stdoutFd_ = std::exchange(out[0], -1);
    child.stderrFd_ = std::exchange(err[0], -1);
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      stdinFd_(std::exchange(other.stdinFd_, -1)),
      stdoutFd_(std::exchange(other.stdoutFd_, -1)),
      stderrFd_(std::exchange(other.stderrFd_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        closeAll();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
        stdinFd_ = std::exchange(other.stdinFd_, -1);
        stdoutFd_ = std::exchange(other.stdoutFd_, -1);
        stderrFd_ = std::exchange(other.stderrFd_, -1);
    }
    return *this;
}

ChildProcess::~ChildProcess() { closeAll(); }

void ChildProcess::closeAll() {
    for (int* fd : {&pidfd_, &stdinFd_, &stdoutFd_, &stderrFd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

bool ChildProcess::signal(int sig) const {
    return pidfd_ >= 0 && ::syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0) == 0;
}

std::optional<siginfo_t> ChildProcess::exitedNow() const {
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
        return info;
    }
    return std::nullopt;
}

siginfo_t ChildProcess::wait() const {
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED) < 0 && errno == EINTR) {
    }
    return info;
}

}  // namespace OvpnBridgeKit
