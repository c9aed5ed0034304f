// The application makes itself non-dumpable as it starts: another process of the same user can
// neither attach to it nor read its memory, so what drives the root helper is its own code. The
// kernel shows it in /proc: a non-dumpable process's files there belong to root.

#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "testing/TestSupport.h"

TEST(Application, RunsNonDumpableForItsUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "starts the application as another user: run as root";
    constexpr uid_t kUser = 65534;
    platform::testing::TemporaryDirectory home("nondumpable-home");
    ASSERT_EQ(::chown(home.path().c_str(), kUser, kUser), 0);
    const std::string homeVar = "HOME=" + home.path().string();
    const std::string runtimeVar = "XDG_RUNTIME_DIR=" + home.path().string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(126);
        const char* env[] = {homeVar.c_str(), runtimeVar.c_str(), "QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin",
                             nullptr};
        ::execle(ORBIS_APP_EXECUTABLE, ORBIS_APP_EXECUTABLE, static_cast<char*>(nullptr), env);
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    const std::string environ = "/proc/" + std::to_string(pid) + "/environ";
    auto owner = [&]() -> long {
        struct stat st {};
        return ::stat(environ.c_str(), &st) == 0 ? static_cast<long>(st.st_uid) : -1;
    };
    auto poll = [](const std::function<bool()>& done) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
            if (done()) return true;
        }
        return done();
    };
    // Until the exec the child is still this test's (root's, or non-dumpable after its setuid);
    // the exec makes it its user's again, and the first line of main() root's.
    std::error_code ec;
    const auto app = std::filesystem::canonical(ORBIS_APP_EXECUTABLE);
    const bool started = poll([&] {
        return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == app;
    });
    const bool nonDumpable = started && poll([&] { return owner() == 0; });
    const long lastOwner = owner();
    int status = 0;
    const bool stillRunning = ::waitpid(pid, &status, WNOHANG) == 0;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(stillRunning) << "the application ended at once (status " << status << ")";
    EXPECT_TRUE(started) << "the application did not start";
    EXPECT_TRUE(nonDumpable) << "/proc/" << pid << "/environ belongs to uid " << lastOwner;
}
