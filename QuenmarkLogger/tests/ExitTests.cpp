#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "testing/TestSupport.h"

extern char** environ;

namespace QuenmarkLogger {
namespace {

namespace fs = std::filesystem;

TEST(DefaultProxy, LinesQueuedAtExitReachTheFile) {
    const std::string tmpl = (fs::temp_directory_path() / "quenmark-exit.XXXXXX").string();
    std::string rootText = tmpl;
    const fs::path root = ::mkdtemp(rootText.data());
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{root};

    // The child's environment: ours with its own caches folder.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string_view(*e).starts_with("XDG_CACHE_HOME=")) continue;
        env.emplace_back(*e);
    }
    env.push_back("XDG_CACHE_HOME=" + root.string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    constexpr int kLines = 5000;
    std::string probe = QUENMARK_EXIT_PROBE, count = std::to_string(kLines);
    char* argv[] = {probe.data(), count.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, probe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    int found = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root / "com.talvion.macos.orbis/Logs", ec)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            if (line.find("] > exit line ") != std::string::npos) ++found;
        }
    }
    EXPECT_EQ(found, kLines);
}

}  // namespace
}  // namespace QuenmarkLogger
