#pragma once

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace OvpnBridgeKit {

// A program the helper runs, with its standard input, output and error on pipes and a pidfd that
// names it for good (signals and waits go through the pidfd, so a reused pid is never hit).
//
// spawn() starts the program from an already opened (and verified) executable file, never by
// path, with a fixed argument vector and environment, in a session of its own with default signal
// dispositions and an empty signal mask, and no descriptor of the helper other than its three
// pipes. It returns only once the program runs: when the child cannot execute it, the child is
// reaped and spawn() throws the exec errno.
//
// No program outlives the helper: the child gets kParentDeathSignal when the thread that spawned
// it ends (the kernel ties the parent-death signal to that thread, not to the process), so spawn
// from a thread that lives as long as the program should, or wait for the program on it.
//
// The object owns the pidfd and the parent's pipe ends; it neither signals nor reaps the process
// when destroyed (whoever runs it decides how it ends, and waits for it with wait()).
class ChildProcess {
public:
    // SIGTERM: openvpn then still takes its orderly way out (its down step, the server told).
    static constexpr int kParentDeathSignal = SIGTERM;

    // argv[0] is the program's path (for messages and the program's own argv[0]). Throws
    // std::system_error: for a pipe, child or pidfd that could not be made (nothing is left
    // open or running), or with the child's errno when the program could not be executed.
    static ChildProcess spawn(int programFd, const std::vector<std::string>& argv,
                              const std::vector<std::string>& environment);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    int pidfd() const { return pidfd_; }     // readable once the process has ended
    int stdinFd() const { return stdinFd_; }  // the write end of the program's standard input
    int stdoutFd() const { return stdoutFd_; }
    int stderrFd() const { return stderrFd_; }

    // Sends `sig` through the pidfd; false once the process has been reaped.
    bool signal(int sig) const;
    // How the process ended, when it has; it is not reaped (wait() still does that).
    std::optional<siginfo_t> exitedNow() const;
    // Waits until the process has ended and reaps it.
    siginfo_t wait() const;

private:
    ChildProcess() = default;
    void closeAll();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int stderrFd_ = -1;
};

}  // namespace OvpnBridgeKit
