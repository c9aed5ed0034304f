#include "OvpnBridgeKit/ChildProcess.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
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

// The child's side, from fork to exec: only async-signal-safe calls; every failure is written to
// `statusFd` (close-on-exec, so a successful exec closes it without a word).
[[noreturn]] void becomeProgram(int programFd, char* const* argv, char* const* envp, int stdinFd, int stdoutFd,
                                int stderrFd, int statusFd) {
    auto fail = [&statusFd](int e) {
        [[maybe_unused]] ssize_t n = ::write(statusFd, &e, sizeof(e));
        ::_exit(127);
    };
    sigset_t all;
    sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    ::setsid();
    // Copies above 2 first, so that no source is itself 0, 1 or 2 (dup2 onto the same number
    // would keep close-on-exec) and no target overwrites a source still to be moved.
    const int status = ::fcntl(statusFd, F_DUPFD_CLOEXEC, 10);
    if (status < 0) ::_exit(127);
    statusFd = status;
    int moved[3];
    const int sources[3] = {stdinFd, stdoutFd, stderrFd};
    for (int i = 0; i < 3; ++i) {
        moved[i] = ::fcntl(sources[i], F_DUPFD_CLOEXEC, status + 1);
        if (moved[i] < 0) fail(errno);
    }
    const int program = ::fcntl(programFd, F_DUPFD_CLOEXEC, status + 1);
    if (program < 0) fail(errno);
    for (int i = 0; i < 3; ++i) {
        if (::dup2(moved[i], i) < 0) fail(errno);  // dup2 clears close-on-exec on the target
    }
    ::syscall(SYS_close_range, 3, status - 1, 0);
    ::syscall(SYS_close_range, status + 1, program - 1, 0);
    ::syscall(SYS_close_range, program + 1, ~0U, 0);
    ::syscall(SYS_execveat, program, "", argv, envp, AT_EMPTY_PATH);
    fail(errno);
    ::_exit(127);
}

}  // namespace

ChildProcess ChildProcess::spawn(int programFd, const std::vector<std::string>& argv,
                                 const std::vector<std::string>& environment) {
    if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "spawn without argv[0]");
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment;
    std::vector<char*> argvPointers;
    for (auto& a : args) argvPointers.push_back(a.data());
    argvPointers.push_back(nullptr);
    std::vector<char*> envPointers;
    for (auto& e : env) envPointers.push_back(e.data());
    envPointers.push_back(nullptr);

    // Four pipes: the program's standard input, output and error, and the status pipe on which the
    // child reports why it could not execute the program (nothing arrives when it could).
    int fds[8];
    std::fill(std::begin(fds), std::end(fds), -1);
    auto closeAll = [&fds] {
        for (int& fd : fds) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    };
    for (int i = 0; i < 8; i += 2) {
        if (::pipe2(fds + i, O_CLOEXEC) != 0) {
            const int e = errno;
            closeAll();
            throw std::system_error(e, std::generic_category(), "pipe");
        }
    }
    int* in = fds;
    int* out = fds + 2;
    int* err = fds + 4;
    int* status = fds + 6;
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int e = errno;
        closeAll();
        throw std::system_error(e, std::generic_category(), "fork");
    }
    if (pid == 0) becomeProgram(programFd, argvPointers.data(), envPointers.data(), in[0], out[1], err[1], status[1]);

    for (int* childEnd : {&in[0], &out[1], &err[1], &status[1]}) {
        ::close(*childEnd);
        *childEnd = -1;
    }
    int execErrno = 0;
    ssize_t got;
    while ((got = ::read(status[0], &execErrno, sizeof(execErrno))) < 0 && errno == EINTR) {
    }
    if (got > 0) {
        // The child could not become the program: reap it and report the reason.
        reap(pid);
        closeAll();
        throw std::system_error(got == sizeof(execErrno) ? execErrno : EIO, std::generic_category(),
                                "cannot execute " + argv.front());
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
    ::close(status[0]);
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
