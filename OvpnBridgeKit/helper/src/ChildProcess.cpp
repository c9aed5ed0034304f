#include "OvpnBridgeKit/ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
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

// posix_spawn's attributes and file actions, released however spawn() leaves.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    bool hasAttributes = false;
    bool hasActions = false;
    ~SpawnSetup() {
        if (hasActions) posix_spawn_file_actions_destroy(&actions);
        if (hasAttributes) posix_spawnattr_destroy(&attributes);
    }
};

void check(int error, const char* what) {
    if (error != 0) throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

// posix_spawn: glibc starts the child with clone(CLONE_VM | CLONE_VFORK), so the helper's memory is
// never copied (a fork of a multi-threaded process with a large address space costs milliseconds),
// and it returns the child's exec error itself after reaping the child, so no status pipe is needed.
// The program is executed through /proc/<helper>/fd/<programFd>: the kernel follows that link to the
// very file the descriptor holds open (as fexecve does), never to a path someone could replace. The
// helper is suspended while the child runs up to its exec, so the descriptor is open all along.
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

    pid_t pid = -1;
    try {
        SpawnSetup setup;
        check(posix_spawnattr_init(&setup.attributes), "posix_spawnattr_init");
        setup.hasAttributes = true;
        // A session of its own, an empty signal mask, every signal at its default disposition.
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        check(posix_spawnattr_setsigmask(&setup.attributes, &none), "posix_spawnattr_setsigmask");
        check(posix_spawnattr_setsigdefault(&setup.attributes, &all), "posix_spawnattr_setsigdefault");
        check(posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID),
              "posix_spawnattr_setflags");
        check(posix_spawn_file_actions_init(&setup.actions), "posix_spawn_file_actions_init");
        setup.hasActions = true;
        // dup2 clears close-on-exec on the target; everything above 2 is closed in the child.
        check(posix_spawn_file_actions_adddup2(&setup.actions, in[0], 0), "posix_spawn_file_actions_adddup2");
        check(posix_spawn_file_actions_adddup2(&setup.actions, out[1], 1), "posix_spawn_file_actions_adddup2");
        check(posix_spawn_file_actions_adddup2(&setup.actions, err[1], 2), "posix_spawn_file_actions_adddup2");
        check(posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3), "posix_spawn_file_actions_addclosefrom_np");
        // The child's exec error (EACCES, ENOEXEC…) comes back as the result; the child is reaped.
        const int error = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argvPointers.data(),
                                        envPointers.data());
        if (error != 0) throw std::system_error(error, std::generic_category(), "cannot execute " + argv.front());
    } catch (...) {
        closeAll();
        throw;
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
