#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace orbis::testsupport {

// Where and how a command runs. Commands always start from an argument vector (argv[0] is looked
// up in PATH when it has no slash); no shell is involved.
struct RunOptions {
    // Run inside this network namespace (a name under /run/netns). The child then also gets what
    // `ip netns exec` gives: a private mount namespace in which every file of /etc/netns/NAME/ is
    // bind-mounted over the file of the same name in /etc, and /sys shows the namespace's devices.
    std::optional<std::string> netns;
    // Further bind mounts made in the child's private mount namespace (source, target), after the
    // /etc ones. Only honoured together with `netns`. The target must exist.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> bindMounts;
    // Written to the child's standard input, which is then closed. Without it stdin is /dev/null.
    std::string input;
    // Extra environment entries ("NAME=value") on top of the test's own environment; each replaces
    // the test's own entry of that name.
    std::vector<std::string> environment;
    std::optional<std::filesystem::path> workingDirectory;
};

struct CommandResult {
    int exitCode = -1;       // exit status, or 128 + signal when the child was killed
    std::string output;      // standard output and standard error, interleaved
    bool timedOut = false;   // the child outlived the limit and was killed
    bool ok() const { return exitCode == 0 && !timedOut; }
};

// Runs a command to completion and collects its output. The limit only bounds a hung child: when
// it passes, the child is killed and the result says so.
CommandResult runCommand(const std::vector<std::string>& argv, const RunOptions& options = {},
                         std::chrono::milliseconds limit = std::chrono::seconds(60));

// A long-running child (a server, a client) whose output goes to a log file. The destructor stops
// it: SIGTERM, then SIGKILL when it has not ended within a grace period.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv, const std::filesystem::path& logFile,
                      const RunOptions& options = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // The exit status once the child has ended (128 + signal when killed by one).
    std::optional<int> exitCode();
    const std::filesystem::path& logFile() const { return logFile_; }
    std::string log() const;

    // Waits until the log contains `text`; false when the child ends first or the limit passes.
    bool waitForLog(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Sends `signal` and waits for the end; escalates to SIGKILL after `grace`. Returns the exit code.
    int stop(int signal = 15, std::chrono::milliseconds grace = std::chrono::seconds(10));
    // Waits for the child to end by itself; false when the limit passes first.
    bool waitForExit(std::chrono::milliseconds limit);

private:
    void reap(int status);

    pid_t pid_ = -1;
    std::filesystem::path logFile_;
    std::optional<int> exitCode_;
};

// Bounded polling for conditions that another process makes true (a file appearing, a daemon
// being ready). Checks every few milliseconds; false when the limit passes.
bool pollUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace orbis::testsupport
