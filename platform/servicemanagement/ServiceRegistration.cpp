/*
 * Registers the helper by one of two routes, chosen by whether systemd's run folder exists. With
 * systemd, the unit file is written first and systemctl is then run step by step through the
 * CommandRunner. Without it, the runner is not used: the helper is forked and executed directly,
 * and its socket file is polled until the start limit. Both routes report a failure as
 * installFailed with a message that names the step.
 */
#include "servicemanagement/ServiceRegistration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "paths/StandardPaths.h"

namespace platform::servicemanagement {
namespace {

InstallResult failed(std::string message) {
    return InstallResult::failure(InstallError::Kind::installFailed, std::move(message));
}

// The failure message repeats the command joined by spaces, such as "/usr/bin/systemctl enable
// x.service exited with 1: ...", so the log shows which step broke.
InstallResult runStep(systemconfiguration::CommandRunner& runner, const std::vector<std::string>& argv) {
    const auto outcome = runner.run(argv, {});
    if (outcome.exitCode == 0) return InstallResult::success();
    std::string command;
    for (const auto& a : argv) command += (command.empty() ? "" : " ") + a;
    return failed(command + " exited with " + std::to_string(outcome.exitCode) + ": " + outcome.output);
}

// Starts the helper in its own session, detached from the installing process, which may end
// before it (pkexec returns as soon as the installation does).
InstallResult startDetached(const ServiceJob& job) {
    std::vector<std::string> args{job.executable};
    args.insert(args.end(), job.standaloneArguments.begin(), job.standaloneArguments.end());
    // These pointers borrow the strings in args, which must not change until execve. The arrays
    // are made before the fork because the child of a process with other threads must not allocate
    // memory.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {path.data(), nullptr};

    const pid_t child = ::fork();
    if (child < 0) return failed(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        ::setsid();
        if (::fork() != 0) ::_exit(0);  // the grandchild is adopted by init
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // O_NOFOLLOW makes the open fail when the log's last path component is a symbolic link.
        // The mode 0600 applies only when the file is created; an existing log keeps its own.
        const int out =
            ::open(job.standaloneLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (in < 0 || out < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execve(argv[0], argv.data(), envp);
        ::_exit(127);
    }
    int status = 0;
    // Reaps only the intermediate child, which exits at once, so this does not wait for the helper
    // itself. A wait interrupted by a signal is repeated.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Waiting for the socket is bounded: a helper that cannot start shows in its log.
    const auto deadline = std::chrono::steady_clock::now() + job.startLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        struct stat st {};
        if (::lstat(job.socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return InstallResult::success();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return failed("the helper did not start listening on " + job.socketPath + " (see " + job.standaloneLog +
                  ")");
}

}  // namespace

bool systemdIsRunning(const std::string& systemdRunFolder) {
    struct stat st {};
    return ::lstat(systemdRunFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

InstallResult registerService(const ServiceJob& job, systemconfiguration::CommandRunner& runner) {
    // The label becomes a file name inside unitDirectory: a slash would lead out of that folder,
    // as in "../evil", and a leading dot would make a hidden file.
    if (job.label.empty() || job.label.find('/') != std::string::npos || job.label.front() == '.') {
        return failed("bad service label");
    }
    if (!systemdIsRunning(job.systemdRunFolder)) return startDetached(job);

    const std::string unit = job.label + ".service";
    const std::filesystem::path file = std::filesystem::path(job.unitDirectory) / unit;
    std::string error;
    if (!paths::writeFileAtomically(file, job.unitText, 0644, &error)) {
        return failed("writing " + file.string() + ": " + error);
    }
    // The order matters: systemd has to read the new file before it can enable the unit, and
    // restart also starts a unit that was stopped. The first failing step ends the registration.
    for (const auto& step : std::vector<std::vector<std::string>>{{job.systemctlPath, "daemon-reload"},
                                                                  {job.systemctlPath, "enable", unit},
                                                                  {job.systemctlPath, "restart", unit}}) {
        if (auto r = runStep(runner, step); !r.ok()) return r;
    }
    return InstallResult::success();
}

}  // namespace platform::servicemanagement
