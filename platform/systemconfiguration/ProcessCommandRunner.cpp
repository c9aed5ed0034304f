/*
 * Runs one program with pipes on its standard streams and blocks until it has ended. After the
 * fork, one poll loop feeds the input and drains the output; then the signal mask is restored and
 * the child is reaped for its exit status. The poll has no time limit, so a call lasts as long as
 * something holds the output pipe open. Nothing is kept between runs.
 */
#include "systemconfiguration/CommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

namespace platform::systemconfiguration {
namespace {
constexpr size_t kOutputLimit = 64 * 1024;
}

CommandOutcome ProcessCommandRunner::run(const std::vector<std::string>& argv, const std::string& input) {
    CommandOutcome outcome;
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        outcome.output = "program must be an absolute path";
        return outcome;
    }
    // execve() takes mutable char pointers. `args` owns the bytes that cargv points into, so it
    // must not change or go away before the exec.
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::string path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    std::string locale = "LC_ALL=C";
    char* envp[] = {path.data(), locale.data(), nullptr};

    int in[2];
    int out[2];
    // Close-on-exec keeps the spare pipe ends out of the program; the copies dup2() makes on 0, 1
    // and 2 do not carry the flag. If the child kept in[1], it would never see the end of its
    // input.
    if (::pipe2(in, O_CLOEXEC) != 0) return outcome;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return outcome;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        return outcome;
    }
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(cargv[0], cargv.data(), envp);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);

    // Write the input and read the output together, so that neither side can block the other.
    size_t written = 0;
    int inFd = in[1];
    if (input.empty()) {
        ::close(inFd);
        inFd = -1;
    }
    // A child that exits before reading all its input must not kill us with SIGPIPE. Block the
    // signal for this thread only (changing the process-wide disposition would race with other
    // threads) and swallow the one our own write raised before unblocking.
    sigset_t pipeSignal, oldMask;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &oldMask);
    bool brokenPipe = false;
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        int r = ::poll(fds, inFd >= 0 ? 2 : 1, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        if (inFd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = ::write(inFd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            if (n < 0 && errno == EPIPE) brokenPipe = true;
            // A lasting write error counts as the end of the input. The output is still read, so
            // the program's own message and exit status are not lost.
            if (n < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
            if (written >= input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // Past the limit the bytes are read and dropped, because a full pipe would stall the
            // child. The size is tested before the append, so the text can end up to 4095 bytes
            // above the limit.
            if (outcome.output.size() < kOutputLimit) outcome.output.append(buffer, static_cast<size_t>(n));
        }
    }
    if (inFd >= 0) ::close(inFd);
    ::close(out[0]);
    // If the caller had SIGPIPE blocked already, a pending one may be its own and is left alone.
    if (brokenPipe && !sigismember(&oldMask, SIGPIPE)) {
        const timespec noWait{0, 0};
        while (::sigtimedwait(&pipeSignal, nullptr, &noWait) > 0) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A failed exec shows up as exit code 127, the child's _exit() value, and not as -1.
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

}  // namespace platform::systemconfiguration
