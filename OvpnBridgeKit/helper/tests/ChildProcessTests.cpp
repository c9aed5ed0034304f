#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "OvpnBridgeKit/ChildProcess.h"
#include "testing/TestSupport.h"

using OvpnBridgeKit::ChildProcess;
namespace fs = std::filesystem;

namespace {

class Descriptor {
public:
    explicit Descriptor(const char* path, int flags = O_RDONLY | O_CLOEXEC) : fd_(::open(path, flags)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

std::string readAll(int fd) {
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

bool noChildLeft() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

}  // namespace

TEST(ChildProcess, RunsTheProgramWithItsArgumentsEnvironmentAndPipesOnly) {
    // A descriptor the helper holds without close-on-exec must not reach the program.
    Descriptor inheritable("/dev/null", O_RDONLY);
    ASSERT_GE(inheritable.get(), 0);

    Descriptor ls("/bin/ls");
    auto child = ChildProcess::spawn(ls.get(), {"/bin/ls", "-1", "/proc/self/fd"}, {"LC_ALL=C"});
    // ls itself holds the folder it lists open as 3.
    EXPECT_EQ(readAll(child.stdoutFd()), "0\n1\n2\n3\n");
    const siginfo_t ended = child.wait();
    EXPECT_EQ(ended.si_code, CLD_EXITED);
    EXPECT_EQ(ended.si_status, 0);

    Descriptor env("/usr/bin/env");
    auto envChild = ChildProcess::spawn(env.get(), {"/usr/bin/env"}, {"PATH=/usr/bin:/bin", "LC_ALL=C"});
    EXPECT_EQ(readAll(envChild.stdoutFd()), "PATH=/usr/bin:/bin\nLC_ALL=C\n");
    envChild.wait();

    // Standard input in, standard output out: head ends after the bytes it was asked for.
    Descriptor head("/usr/bin/head");
    auto headChild = ChildProcess::spawn(head.get(), {"/usr/bin/head", "-c", "9"}, {});
    ASSERT_EQ(::write(headChild.stdinFd(), "to stdout and more", 18), 18);
    ChildProcess moved = std::move(headChild);
    EXPECT_EQ(headChild.pid(), -1);
    EXPECT_EQ(headChild.stdoutFd(), -1);
    EXPECT_EQ(readAll(moved.stdoutFd()), "to stdout");
    EXPECT_EQ(moved.wait().si_status, 0);

    auto lsError = ChildProcess::spawn(ls.get(), {"/bin/ls", "/nonexistent/file"}, {"LC_ALL=C"});
    EXPECT_EQ(readAll(lsError.stdoutFd()), "");
    EXPECT_NE(readAll(lsError.stderrFd()).find("/nonexistent/file"), std::string::npos);
    const siginfo_t lsEnded = lsError.wait();
    EXPECT_EQ(lsEnded.si_code, CLD_EXITED);
    EXPECT_NE(lsEnded.si_status, 0);
    EXPECT_TRUE(noChildLeft());
}

TEST(ChildProcess, SignalsAndWaitsThroughThePidfd) {
    Descriptor sleep("/bin/sleep");
    auto child = ChildProcess::spawn(sleep.get(), {"/bin/sleep", "60"}, {});
    EXPECT_FALSE(child.exitedNow().has_value());
    EXPECT_TRUE(child.signal(SIGTERM));
    const siginfo_t ended = child.wait();
    EXPECT_EQ(ended.si_pid, child.pid());
    EXPECT_EQ(ended.si_code, CLD_KILLED);
    EXPECT_EQ(ended.si_status, SIGTERM);
    EXPECT_FALSE(child.signal(SIGTERM));  // reaped: nothing is hit, not even a process reusing the pid
}

TEST(ChildProcess, TheProgramEndsWithWhatStartedIt) {
    // How the starter goes: the helper's process killed outright, or the thread that spawned ends.
    struct Case {
        const char* name;
        // Starts `sleep 60` and returns its pid once the starter is gone.
        std::function<pid_t(int sleepFd)> spawnAndEnd;
    };
    const Case cases[] = {
        {"process killed with SIGKILL",
         [](int sleepFd) {
             int pipeFds[2];
             if (::pipe2(pipeFds, O_CLOEXEC) != 0) return pid_t{-1};
             const pid_t starter = ::fork();
             if (starter == 0) {
                 const auto child = ChildProcess::spawn(sleepFd, {"/bin/sleep", "60"}, {});
                 const pid_t pid = child.pid();
                 if (::write(pipeFds[1], &pid, sizeof pid) != sizeof pid) ::_exit(1);
                 ::pause();
                 ::_exit(0);
             }
             ::close(pipeFds[1]);
             pid_t pid = -1;
             if (::read(pipeFds[0], &pid, sizeof pid) != sizeof pid) pid = -1;
             ::close(pipeFds[0]);
             ::kill(starter, SIGKILL);
             int status = 0;
             ::waitpid(starter, &status, 0);
             return pid;
         }},
        {"spawning thread ended",
         [](int sleepFd) {
             pid_t pid = -1;
             // The pid stays unreaped, so it names the program until the test reaps it below.
             std::thread([&] { pid = ChildProcess::spawn(sleepFd, {"/bin/sleep", "60"}, {}).pid(); }).join();
             return pid;
         }},
    };
    Descriptor sleep("/bin/sleep");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = c.spawnAndEnd(sleep.get());
        ASSERT_GT(pid, 1);
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0) continue;  // ended and reaped by init already
        pollfd ended{pidfd, POLLIN, 0};
        EXPECT_EQ(::poll(&ended, 1, 10000), 1) << "the program outlived what started it";
        ::close(pidfd);
        int status = 0;
        ::waitpid(pid, &status, WNOHANG);  // the thread's program is this process's child
    }
    EXPECT_TRUE(noChildLeft());
}

TEST(ChildProcess, ExecFailureIsReportedWithTheChildsErrnoAndLeavesNothing) {
    platform::testing::TemporaryDirectory dir("childprocess");
    const fs::path notExecutable = dir.path() / "program";
    std::ofstream(notExecutable) << "#!/bin/true\n";
    fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);
    Descriptor program(notExecutable.c_str());
    ASSERT_GE(program.get(), 0);

    const std::size_t before = openDescriptors();
    try {
        ChildProcess::spawn(program.get(), {notExecutable.string()}, {});
        FAIL() << "a file without execute permission was started";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EACCES);
        EXPECT_NE(std::string(e.what()).find("cannot execute " + notExecutable.string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_TRUE(noChildLeft());
}

TEST(ChildProcess, APipeOrPidfdThatCannotBeMadeLeavesNoDescriptorOpenAndNoChild) {
    Descriptor cat("/bin/cat");
    // Fill every free number below the highest open descriptor, so that the limit alone decides
    // how many descriptors spawn() can make.
    int highest = -1;
    for (int fd = 0; fd < 4096; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) highest = fd;
    }
    std::deque<Descriptor> fillers;
    for (;;) {
        const int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        ::close(fd);
        if (fd > highest) break;
        fillers.emplace_back("/dev/null");
    }
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Room for none, one or two of the three pipes, each failing at a different one, or for all
    // three but not the pidfd: the program then runs already and is killed and reaped.
    for (std::size_t room : {0, 1, 3, 5, 6}) {
        SCOPED_TRACE(room);
        const std::size_t before = openDescriptors();
        rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(highest + 1) + room;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        std::error_code code;
        try {
            ChildProcess::spawn(cat.get(), {"/bin/cat"}, {});
        } catch (const std::system_error& e) {
            code = e.code();
        }
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        EXPECT_EQ(code.value(), EMFILE);
        EXPECT_EQ(openDescriptors(), before);
        EXPECT_TRUE(noChildLeft());
    }
}
