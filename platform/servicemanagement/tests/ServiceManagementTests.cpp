/*
 * Checks the two installation paths without root: pkexec and systemctl are replaced by a runner
 * that records its calls, and the unit folder and systemd's run folder are temporary directories.
 * Only the standalone route starts a real process, a short Python script that plays the helper.
 * The tests compare the recorded command lines, the kind and text of errors, and the files left
 * behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "servicemanagement/PkexecHelperInstaller.h"
#include "servicemanagement/ServiceRegistration.h"
#include "testing/TestSupport.h"

namespace fs = std::filesystem;
using namespace platform::servicemanagement;
using platform::systemconfiguration::CommandOutcome;
using platform::systemconfiguration::CommandRunner;

namespace {

// Stands in for running programs: each call is stored and answered with `next`, unless it is the
// one chosen by failAt.
class RecordingRunner final : public CommandRunner {
  public:
    CommandOutcome run(const std::vector<std::string>& argv, const std::string&) override {
        calls.push_back(argv);
        // The call is already stored at this point, so failAt counts from 1: with failAt = 2 the
        // first call succeeds and the second returns status 1 and "boom".
        if (failAt && calls.size() == *failAt) return {1, "boom"};
        return next;
    }
    std::vector<std::vector<std::string>> calls;
    CommandOutcome next{0, ""};
    std::optional<std::size_t> failAt;
};

// `path` is initialized from `directory`, so `directory` has to be declared first.
struct TempDir {
    platform::testing::TemporaryDirectory directory{"sm"};
    const fs::path path = directory.path();
};

}  // namespace

TEST(PkexecHelperInstaller, MapsPkexecOutcomesOntoInstallErrors) {
    struct Case {
        const char* name;
        int exitCode;
        std::optional<InstallError::Kind> expected;
    };
    // The four failures cover both statuses that mean "not approved" and two that do not; -1 shows
    // that a negative status counts as a failed installation too.
    const Case cases[] = {
        {"installed", 0, std::nullopt},
        {"dialog dismissed", 126, InstallError::Kind::authorizationDenied},
        {"not authorized", 127, InstallError::Kind::authorizationDenied},
        {"helper failed", 1, InstallError::Kind::installFailed},
        {"helper killed", -1, InstallError::Kind::installFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto runner = std::make_shared<RecordingRunner>();
        runner->next = {c.exitCode, "output\n"};
        // The installer checks that the pkexec path is executable, so a program that exists is
        // named here; the recording runner never starts it.
        PkexecHelperInstaller installer({"/bin/true", "/usr/libexec/x/helper"}, runner);
        const auto result = installer.install("com.example.helper");
        ASSERT_EQ(runner->calls.size(), 1u);
        EXPECT_EQ(runner->calls[0], (std::vector<std::string>{"/bin/true", "/usr/libexec/x/helper"}));
        if (c.expected) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error->kind, *c.expected);
            // The program's output has to survive in the message, since it is what explains the
            // failure in the log.
            EXPECT_NE(result.error->message.find("output"), std::string::npos);
        } else {
            EXPECT_TRUE(result.ok());
        }
    }
}

TEST(PkexecHelperInstaller, WithoutPkexecOrWithARelativeHelperNothingRuns) {
    auto runner = std::make_shared<RecordingRunner>();
    // The path check comes before the call of the runner, which both halves of this test share, so
    // one look at its calls at the end covers both.
    auto missing =
        PkexecHelperInstaller({"/nonexistent/pkexec", "/usr/libexec/x/helper"}, runner).install("l");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error->kind, InstallError::Kind::authorizationUnavailable);
    auto relative = PkexecHelperInstaller({"/bin/true", "helper"}, runner).install("l");
    ASSERT_FALSE(relative.ok());
    EXPECT_EQ(relative.error->kind, InstallError::Kind::installFailed);
    EXPECT_TRUE(runner->calls.empty());
}

TEST(ServiceRegistration, UnderSystemdWritesTheUnitThenReloadsEnablesAndRestarts) {
    TempDir dir;
    // The mere existence of this folder makes registerService take the systemd route.
    fs::create_directories(dir.path / "run-systemd");
    RecordingRunner runner;
    ServiceJob job;
    job.label = "com.example.helper";
    job.unitText = "[Service]\nExecStart=/x\n";
    job.unitDirectory = dir.path;
    job.systemdRunFolder = dir.path / "run-systemd";
    job.systemctlPath = "/bin/systemctl";
    ASSERT_TRUE(registerService(job, runner).ok());
    const fs::path unit = dir.path / "com.example.helper.service";
    std::ifstream in(unit);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), job.unitText);
    // Masking with `all` leaves the nine rwx bits, which must be 0644: systemd's unit is readable
    // by everyone and writable by its owner only.
    EXPECT_EQ(
        fs::status(unit).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(runner.calls, (std::vector<std::vector<std::string>>{
                                {"/bin/systemctl", "daemon-reload"},
                                {"/bin/systemctl", "enable", "com.example.helper.service"},
                                {"/bin/systemctl", "restart", "com.example.helper.service"}}));

    // With failAt = 2, daemon-reload passes as call 1 and enable fails as call 2. The message must
    // name the failed command, and restart must not follow.
    RecordingRunner failing;
    failing.failAt = 2;
    const auto r = registerService(job, failing);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error->message.find("enable"), std::string::npos) << r.error->message;
    EXPECT_EQ(failing.calls.size(), 2u);  // nothing is started after a failed enable

    // The slash alone gets this label refused, before a file is written or a command is run.
    job.label = "../evil";
    EXPECT_FALSE(registerService(job, runner).ok());
}

TEST(ServiceRegistration, WithoutSystemdStartsTheHelperDetachedAndWaitsForItsSocket) {
    TempDir dir;
    RecordingRunner runner;
    ServiceJob job;
    job.label = "com.example.helper";
    // This folder is never created, so systemdIsRunning answers false and the standalone route is
    // taken.
    job.systemdRunFolder = dir.path / "no-systemd";
    job.executable = "/usr/bin/python3";
    job.socketPath = dir.path / "helper.sock";
    job.standaloneLog = dir.path / "helper.log";
    // With -c, Python puts the first argument after the script into sys.argv[1], here the socket
    // path. Binding creates the socket file, which is all that registerService looks for, and the
    // file remains after the script has ended.
    job.standaloneArguments = {"-c",
                               "import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); "
                               "print('listening')",
                               job.socketPath};
    ASSERT_TRUE(registerService(job, runner).ok());
    // Neither systemctl nor a unit file may be involved on this route.
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_FALSE(fs::exists(dir.path / "com.example.helper.service"));

    // A helper that never listens: the installation fails within the start limit.
    job.socketPath = dir.path / "never.sock";
    job.standaloneArguments = {"-c", "pass"};
    // The script ends at once without a socket, so the wait uses up the whole limit: about ten
    // looks, 20 ms apart, instead of the default of ten seconds.
    job.startLimit = std::chrono::milliseconds(200);
    const auto r = registerService(job, runner);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->kind, InstallError::Kind::installFailed);
}
