#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "testing/TestSupport.h"

extern char** environ;

namespace QuenmarkLogger {
namespace {

namespace fs = std::filesystem;

// Runs the exit probe with its own caches folder; returns the texts of its log lines in file order.
std::vector<std::string> runProbe(const std::string& mode, int lines) {
    platform::testing::TemporaryDirectory root("quenmark-exit");
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string_view(*e).starts_with("XDG_CACHE_HOME=")) continue;
        env.emplace_back(*e);
    }
    env.push_back("XDG_CACHE_HOME=" + root.path().string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string probe = QUENMARK_EXIT_PROBE, modeArg = mode, count = std::to_string(lines);
    char* argv[] = {probe.data(), modeArg.data(), count.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, probe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root.path() / "com.talvion.macos.orbis/Logs", ec)) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());  // names sort in time order
    std::vector<std::string> texts;
    for (const auto& file : files) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            if (auto at = line.find("] > "); at != std::string::npos) texts.push_back(line.substr(at + 4));
        }
    }
    return texts;
}

std::vector<std::string> numbered(const std::string& text, int lines) {
    std::vector<std::string> out;
    for (int i = 0; i < lines; ++i) out.push_back(text + std::to_string(i));
    return out;
}

std::vector<std::string> withPrefix(const std::vector<std::string>& texts, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& t : texts) {
        if (t.starts_with(prefix)) out.push_back(t);
    }
    return out;
}

TEST(DefaultProxy, LinesQueuedWhenMainReturnsReachTheFile) {
    constexpr int kLines = 5000;
    EXPECT_EQ(withPrefix(runProbe("main", kLines), "exit line "), numbered("exit line ", kLines));
}

// The static object exists before the first logger, so its destructor runs after everything the
// logger set up; its lines still reach the file, all of them and in order.
TEST(DefaultProxy, LinesLoggedByAStaticDestructorAtExitReachTheFileInOrder) {
    constexpr int kLines = 5000;
    const auto texts = runProbe("static", kLines);
    EXPECT_EQ(withPrefix(texts, "main returns"), std::vector<std::string>{"main returns"});
    EXPECT_EQ(withPrefix(texts, "static exit line "), numbered("static exit line ", kLines));
}

}  // namespace
}  // namespace QuenmarkLogger
