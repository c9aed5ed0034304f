// The root helper runs programs from the folders it was installed into: `cmake --install` and the
// installation program refuse folders that anyone but root could write; the installation program
// makes the operator group and adds the user who asked.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "OrbisInstallLayout.h"
#include "servicemanagement/InstallSafety.h"
#include "systemconfiguration/CommandRunner.h"
#include "testing/TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

struct ProcessResult {
    int status = -1;
    std::string output;
};

// Runs `child` in a forked process; what it writes to the pipe descriptor it gets is the output,
// its return value the status.
template <typename F>
ProcessResult inChild(F child) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        ::_exit(child(pipeFds[1]));
    }
    ::close(pipeFds[1]);
    ProcessResult result;
    std::array<char, 4096> buffer;
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer.data(), buffer.size())) > 0) result.output.append(buffer.data(), n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

ProcessResult run(const std::vector<std::string>& argv) {
    return inChild([&](int out) {
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        return 127;
    });
}

// CMake wraps its messages: every run of white space as one space.
std::string flat(const std::string& text) {
    std::istringstream words(text);
    std::string out, word;
    while (words >> word) out += (out.empty() ? "" : " ") + word;
    return out;
}

void say(int fd, const std::string& text) { (void)!::write(fd, text.data(), text.size()); }

// A folder of this test in /run, which is root's alone (unlike /tmp), wherever the build is.
class InstallFolders : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "checks root-owned folders: run as root";
        ASSERT_EQ(platform::servicemanagement::unsafeInstallFolder("/run"), std::nullopt);
        root_ = fs::path("/run") / ("orbis-install-folder-tests-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
    void TearDown() override { fs::remove_all(root_); }

    // A folder of nobody's, one of root's that its group may write, and a link to the first.
    void makeUnsafeFolders() {
        fs::create_directories(userOwned());
        ASSERT_EQ(::chown(userOwned().c_str(), kNobody, kNobody), 0);
        fs::create_directories(groupWritable());
        fs::permissions(groupWritable(), fs::perms::group_write, fs::perm_options::add);
        fs::create_directory_symlink(userOwned(), root_ / "link");
    }
    fs::path userOwned() const { return root_ / "nobody"; }
    fs::path groupWritable() const { return root_ / "group-writable"; }

    fs::path root_;
};

TEST_F(InstallFolders, CmakeInstallRefusesFoldersOthersCouldWriteBeforeWritingAnything) {
    makeUnsafeFolders();
    platform::testing::TemporaryDirectory tmp("install-folder-tmp");
    struct Case {
        const char* name;
        std::vector<std::string> settings;
        fs::path prefix;
        std::string refusal;
    };
    const std::string userPrefix = (userOwned() / "prefix").string();
    const std::vector<Case> cases = {
        {"prefix in a folder of another user", {"-DCMAKE_INSTALL_PREFIX=" + userPrefix}, userPrefix,
         userOwned().string() + " belongs to uid 65534, not root"},
        {"prefix in a folder its group may write", {"-DCMAKE_INSTALL_PREFIX=" + (groupWritable() / "p").string()},
         groupWritable() / "p", groupWritable().string() + " is writable by group or others"},
        {"prefix through a link to a folder of another user",
         {"-DCMAKE_INSTALL_PREFIX=" + (root_ / "link/p").string()}, userOwned() / "p",
         userOwned().string() + " belongs to uid 65534, not root"},
        {"helper's programs under the world-writable /tmp",
         {"-DCMAKE_INSTALL_PREFIX=" + (root_ / "safe").string(), "-DORBIS_HELPER_BINARIES_DIR=" + (tmp.path() / "Bin").string()},
         root_ / "safe", " is writable by group or others"},
        {"helper's settings in a folder of another user",
         {"-DCMAKE_INSTALL_PREFIX=" + (root_ / "safe").string(),
          "-DORBIS_HELPER_CONFIG_FILE=" + (userOwned() / "etc/helper.conf").string()},
         root_ / "safe", userOwned().string() + " belongs to uid 65534, not root"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path build = root_ / "build";
        fs::remove_all(build);
        std::vector<std::string> configure{ORBIS_CMAKE_COMMAND, "-S", ORBIS_SOURCE_DIR, "-B",
                                           build.string(), "-G", ORBIS_CMAKE_GENERATOR, "-DORBIS_BUILD_TESTS=OFF",
                                           "-DORBIS_BUILD_BENCH=OFF"};
        configure.insert(configure.end(), c.settings.begin(), c.settings.end());
        const auto configured = run(configure);
        ASSERT_EQ(configured.status, 0) << configured.output;
        const auto installed = run({ORBIS_CMAKE_COMMAND, "--install", build.string()});
        EXPECT_NE(installed.status, 0) << installed.output;
        const std::string said = flat(installed.output);
        EXPECT_NE(said.find("refusing to install into "), std::string::npos) << installed.output;
        EXPECT_NE(said.find(c.refusal), std::string::npos) << installed.output;
        EXPECT_FALSE(fs::exists(c.prefix / "lib")) << "the install wrote into " << c.prefix;
        EXPECT_FALSE(fs::exists(c.prefix / "share")) << "the install wrote into " << c.prefix;
    }
}

// The installation program, run where its program folder's parent belongs to another user (a
// private mount namespace puts such a folder there; /etc is a copy there and the user tools are
// gone, so nothing of the host changes whatever the program does).
TEST_F(InstallFolders, TheInstallationProgramRefusesAProgramFolderOthersCouldWrite) {
    makeUnsafeFolders();
    const fs::path etcCopy = root_ / "etc";
    ASSERT_EQ(run({"cp", "-a", "/etc", etcCopy.string()}).status, 0);
    fs::path target = orbis::install::kProgramFolder;
    while (!fs::is_directory(target)) target = target.parent_path();
    const std::string program = ORBIS_HELPER_INSTALL_PROGRAM;
    const auto r = inChild([&](int out) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(etcCopy.c_str(), "/etc", nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            ::mount("tmpfs", "/usr/sbin", "tmpfs", 0, nullptr) != 0 ||
            ::mount(userOwned().c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            say(out, "mount namespace failed\n");
            return 100;
        }
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(std::string("refusing to install the helper from ") + orbis::install::kProgramFolder +
                            ": " + target.string() + " belongs to uid 65534, not root"),
              std::string::npos)
        << r.output;
    // Refused before anything was written: not even the helper's settings in the /etc copy.
    EXPECT_FALSE(fs::exists(etcCopy / fs::path(orbis::install::kHelperConfigFile).relative_path().lexically_relative("etc")));
}

// The operator group with the real user tools, on a copy of /etc in a private mount namespace:
// made as a system group when missing, the asking user added once, root never.
TEST_F(InstallFolders, TheOperatorGroupIsMadeAndTheAskingUserAddedOnce) {
    const fs::path etcCopy = root_ / "etc";
    ASSERT_EQ(run({"cp", "-a", "/etc", etcCopy.string()}).status, 0);
    const std::string group = "orbis-test-ops";
    const auto r = inChild([&](int out) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(etcCopy.c_str(), "/etc", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            say(out, "mount namespace failed\n");
            return 100;
        }
        platform::systemconfiguration::ProcessCommandRunner runner;
        for (std::optional<uid_t> uid : {std::optional<uid_t>(0), std::optional<uid_t>(kNobody),
                                         std::optional<uid_t>(kNobody), std::optional<uid_t>()}) {
            const std::string error = platform::servicemanagement::ensureOperator(group, uid, runner);
            say(out, (error.empty() ? "ok" : error) + "\n");
        }
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "ok\nok\nok\nok\n");
    // In the copy: one system group (below the first user gid) listing nobody once.
    std::ifstream in(etcCopy / "group");
    std::string line, found;
    for (std::string l; std::getline(in, l);) {
        if (l.rfind(group + ":", 0) == 0) {
            EXPECT_TRUE(found.empty()) << "the group was made twice";
            found = l;
        }
    }
    ASSERT_FALSE(found.empty());
    std::istringstream fields(found);
    std::string name, password, gid, members;
    std::getline(fields, name, ':');
    std::getline(fields, password, ':');
    std::getline(fields, gid, ':');
    std::getline(fields, members);
    EXPECT_LT(std::stoul(gid), 1000u) << found;
    EXPECT_EQ(members, "nobody") << found;
    // The host's database is untouched.
    std::ifstream host("/etc/group");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(host), {}).find(group + ":"), std::string::npos);
}

}  // namespace
