/*
 * Runs child processes for the fixtures, either to completion with their output collected or in
 * the background with a log file. Both ways build a ChildPlan in the parent, fork, and let
 * execChild() set up descriptors, namespaces and mounts before it executes the program. Setup
 * errors in the child are written to its standard error and end it with 127, so they show up in
 * the output or log. For a background process, exitCode_ records that the child has been reaped,
 * and the other methods consult it before they touch the pid.
 */
#include "netns/Process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orbis::testsupport {
namespace {

// Everything the child needs, prepared before fork: after fork in a threaded test process only
// async-signal-safe calls are allowed, so no allocation happens in the child.
struct ChildPlan {
    // The stores own the text, while argv and envp hold raw pointers into it. A store must not
    // change once its pointers are taken, and a copied plan would still point into the original.
    std::vector<std::string> argvStore;
    std::vector<char*> argv;
    std::vector<std::string> envStore;
    std::vector<char*> envp;
    std::string netnsPath;
    std::vector<std::pair<std::string, std::string>> binds;
    std::string workingDirectory;

    explicit ChildPlan(const std::vector<std::string>& args, const RunOptions& options) {
        if (args.empty()) throw std::invalid_argument("empty argument vector");
        argvStore = args;
        for (auto& a : argvStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (char** e = environ; *e != nullptr; ++e) envStore.emplace_back(*e);
        // An extra entry replaces the test's own of the same name: with both, the child's getenv()
        // would find the inherited one first.
        for (const auto& e : options.environment) {
            // "PATH=/x" gives the prefix "PATH=", which removes the inherited PATH but leaves
            // "PATH_INFO=1" alone. An entry without an equals sign, such as "FOO", also removes an
            // inherited "FOO=1".
            const auto equals = e.find('=');
            const std::string prefix = equals == std::string::npos ? e + "=" : e.substr(0, equals + 1);
            std::erase_if(envStore, [&](const std::string& kept) { return kept.rfind(prefix, 0) == 0; });
            envStore.push_back(e);
        }
        // Only now is envStore complete; pointers taken earlier could dangle after a push_back or
        // an erase.
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (options.netns) {
            netnsPath = "/run/netns/" + *options.netns;
            // What `ip netns exec` does: each file of /etc/netns/NAME shadows its /etc namesake.
            std::error_code ec;
            std::filesystem::path etcDir = std::filesystem::path("/etc/netns") / *options.netns;
            // Without such a folder the error code is set and the loop runs zero times.
            for (const auto& entry : std::filesystem::directory_iterator(etcDir, ec)) {
                std::filesystem::path target = std::filesystem::path("/etc") / entry.path().filename();
                // A bind mount needs an existing target, so files without a namesake in /etc are
                // left out.
                if (std::filesystem::exists(target, ec)) binds.emplace_back(entry.path().string(), target.string());
            }
            // Added last, so on the same target these cover the mounts from /etc/netns. They take
            // effect only with a netns, because only then does the child get its own mount
            // namespace.
            for (const auto& [source, target] : options.bindMounts) binds.emplace_back(source.string(), target.string());
        }
        if (options.workingDirectory) workingDirectory = options.workingDirectory->string();
    }
};

void childFail(const char* what) {
    // Taken before the writes, which may change errno. _exit() then ends the child without
    // flushing stdio buffers copied from the parent.
    const char* err = std::strerror(errno);
    (void)!::write(2, "fixture child: ", 15);
    (void)!::write(2, what, std::strlen(what));
    (void)!::write(2, ": ", 2);
    (void)!::write(2, err, std::strlen(err));
    (void)!::write(2, "\n", 1);
    ::_exit(127);
}

// Runs in the child after fork. Never returns.
[[noreturn]] void execChild(const ChildPlan& plan, int stdinFd, int outFd) {
    // The copies made by dup2 lose the close-on-exec flag, so 0, 1 and 2 stay open in the new
    // program.
    if (::dup2(stdinFd, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(outFd, 2) < 0) childFail("dup2");
    // An inherited write end of another command's pipe would keep that command's reader from
    // seeing end of file.
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::signal(SIGPIPE, SIG_DFL);
    // Ignored signals and the signal mask survive exec, so both are reset. The new process group
    // lets runCommand() kill the child together with its descendants.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setpgid(0, 0);
    if (!plan.netnsPath.empty()) {
        int nsFd = ::open(plan.netnsPath.c_str(), O_RDONLY | O_CLOEXEC);
        // The network namespace is entered before sysfs is mounted, because a sysfs mount shows
        // the devices of the namespace it was made in.
        if (nsFd < 0) childFail("open netns");
        if (::setns(nsFd, CLONE_NEWNET) != 0) childFail("setns");
        ::close(nsFd);
        // A private mount namespace keeps the /sys and /etc mounts below invisible to the test
        // process and to other children.
        if (::unshare(CLONE_NEWNS) != 0) childFail("unshare mount namespace");
        // Keep mounts made here from leaking back to the host.
        if (::mount("", "/", nullptr, MS_SLAVE | MS_REC, nullptr) != 0) childFail("make / slave");
        // When /sys cannot be detached, the inherited one stays in use and the child goes on.
        if (::umount2("/sys", MNT_DETACH) == 0) {
            if (::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) childFail("mount sysfs");
        }
        for (const auto& [source, target] : plan.binds) {
            if (::mount(source.c_str(), target.c_str(), "none", MS_BIND, nullptr) != 0) childFail(target.c_str());
        }
    }
    if (!plan.workingDirectory.empty() && ::chdir(plan.workingDirectory.c_str()) != 0) childFail("chdir");
    ::execvpe(plan.argv[0], plan.argv.data(), plan.envp.data());
    // Reached only when the exec failed. The program is looked up with the PATH of the test
    // process, not with one given in the options.
    childFail(plan.argv[0]);
    ::_exit(127);
}

int decodeStatus(int status) {
    // Follows the shell's convention: exit(3) gives 3, death by SIGTERM 143 and by SIGKILL 137.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv, const RunOptions& options,
                         std::chrono::milliseconds limit) {
    ChildPlan plan(argv, options);
    int inPipe[2];
    int outPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    }
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    // execChild() never returns, so everything below runs in the parent, which must close its
    // copies of the child's ends or the read loop would never see end of file.
    if (pid == 0) execChild(plan, inPipe[0], outPipe[1]);
    ::close(inPipe[0]);
    ::close(outPipe[1]);

    // Feed stdin from a thread so that a child that writes much before reading cannot deadlock us.
    std::thread feeder([fd = inPipe[1], input = options.input] {
        // write() may take only part of the input, hence the running offset. The close afterwards
        // also happens for empty input and gives the child its end of file.
        size_t done = 0;
        while (done < input.size()) {
            ssize_t n = ::write(fd, input.data() + done, input.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    });

    CommandResult result;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // The group is killed first, then the pid itself in case the child has not yet made
            // its own group. Output read so far is kept.
            result.timedOut = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{outPipe[0], POLLIN, 0};
        // Waits at most a second at a time; a timeout returns 0 and leads back to the deadline
        // check.
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        ssize_t n = ::read(outPipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // End of file comes when the last holder closes the pipe, not when the child exits: a
        // daemon that keeps its inherited output open holds this loop until the limit.
        if (n <= 0) break;
        result.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(outPipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    feeder.join();
    result.exitCode = decodeStatus(status);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const std::filesystem::path& logFile,
                                     const RunOptions& options)
    : logFile_(logFile) {
    ChildPlan plan(argv, options);
    // Output goes to a file, so nobody has to drain it while the process runs. Truncation discards
    // the log of an earlier process at the same path.
    int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) throw std::runtime_error("open " + logFile.string() + ": " + std::strerror(errno));
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(out);
        ::close(in);
        throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    }
    if (pid_ == 0) execChild(plan, in, out);
    ::close(out);
    ::close(in);
}

BackgroundProcess::~BackgroundProcess() {
    if (pid_ > 0 && !exitCode_) stop();
}

void BackgroundProcess::reap(int status) { exitCode_ = decodeStatus(status); }

bool BackgroundProcess::running() {
    // Once the child is reaped its pid may belong to another process, so it must not be waited for
    // or signalled again.
    if (exitCode_) return false;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        reap(status);
        return false;
    }
    return true;
}

std::optional<int> BackgroundProcess::exitCode() {
    // Called for its side effect: it collects the status if the child has just ended.
    running();
    return exitCode_;
}

std::string BackgroundProcess::log() const {
    std::ifstream in(logFile_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool BackgroundProcess::waitForLog(const std::string& text, std::chrono::milliseconds limit) {
    bool found = false;
    pollUntil(
        [&] {
            // Rereads the log from the start, so text written before this call counts too. An
            // ended process also stops the polling, and `found` tells the two cases apart.
            found = log().find(text) != std::string::npos;
            return found || !running();
        },
        limit);
    // The text may have been written just before the child ended.
    return found || log().find(text) != std::string::npos;
}

bool BackgroundProcess::waitForExit(std::chrono::milliseconds limit) {
    return pollUntil([&] { return !running(); }, limit);
}

int BackgroundProcess::stop(int signal, std::chrono::milliseconds grace) {
    // Makes repeated calls harmless: an ended process just yields its stored code. The signals
    // below go to the child alone, not to its process group.
    if (!running()) return *exitCode_;
    ::kill(pid_, signal);
    if (!waitForExit(grace)) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        // SIGKILL cannot be caught, so a blocking wait is enough to collect the status.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reap(status);
    }
    return *exitCode_;
}

bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so even a limit of zero tests it once, and it
    // gets one more test after the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace orbis::testsupport
