/*
 * Drives loggers against files in a temporary folder and checks what reaches the disk: filtering,
 * layout, rolling, order under load, and what happens when the folder, the file or the writer is
 * stuck or fails. A test takes a bundle, builds a proxy for it, logs, and then flushes, because an
 * asynchronous line may still be queued when the logging call returns. The failure tests put a
 * plain file, a link or a named pipe where the folder or log file belongs, then look at the
 * diagnostics sink or at the pipe's content.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include <sys/stat.h>

#include <mutex>
#include <sstream>

#include "QuenmarkLogger/LibraryBundle.h"
#include "QuenmarkLogger/Logger.h"
#include "QuenmarkLogger/ZarnLogProxy.h"
#include "TestSupport.h"
#include "diagnostics/Diagnostics.h"
#include "paths/StandardPaths.h"
#include "testing/TestSupport.h"

namespace QuenmarkLogger {
namespace {

namespace fs = std::filesystem;

// A proxy of its own over a throwaway folder.
class ProxyTest : public ::testing::Test {
protected:
    // A test's local loggers are gone by now, so this drops the fixture's share of the proxy while
    // the folder still exists.
    void TearDown() override { proxy_.reset(); }

    // Sets both members, so logFiles() and the tests can ask the same manager and proxy that the
    // logger writes through. A test that needs other formatter options fills the members itself.
    std::shared_ptr<ZarnLogProxy> makeProxy(const platform::Bundle& bundle, RollingFileLimits limits = {}) {
        manager_ = std::make_shared<const ZarnLogFileManager>(bundle, root_ / "Logs");
        proxy_ = std::make_shared<ZarnLogProxy>(manager_, ZarnLoggerFactory(ZarnLogFormatter::Options::file,
                                                                            ZarnLogFormatter::Options::console, limits));
        return proxy_;
    }

    // Lists only files the manager recognises as its own, so manager_ must be set first. The
    // iterator throws when the folder is missing.
    std::vector<fs::path> logFiles() const {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(root_ / "Logs")) {
            if (manager_->isLogFile(e.path().filename().string())) files.push_back(e.path());
        }
        // Directory order is unspecified. With one prefix and zero-padded dates, sorting by name
        // is sorting by age, so back() is the newest file.
        std::sort(files.begin(), files.end());
        return files;
    }

    // Strips everything up to the first " > ": "... [Info] [main] > kept info" gives "kept info".
    // A line without that mark is kept whole, so stray content fails the comparison instead of
    // vanishing.
    static std::vector<std::string> textsOf(const fs::path& file) {
        std::vector<std::string> texts;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            auto at = line.find(" > ");
            texts.push_back(at == std::string::npos ? line : line.substr(at + 3));
        }
        return texts;
    }

    // Declared first because root_ is initialised from it; members are destroyed in reverse, so
    // the directory object also outlives the manager and the proxy.
    platform::testing::TemporaryDirectory rootDirectory_{"quenmark-proxy"};
    fs::path root_ = rootDirectory_.path();
    std::shared_ptr<const ZarnLogFileManager> manager_;
    std::shared_ptr<ZarnLogProxy> proxy_;
};

// Bundles live for the process: kept here, reachable, until it ends.
const platform::Bundle& proxyBundle(const std::string& name) {
    // The vector is never deleted, so no static destructor ends the bundles while something still
    // refers to them at exit.
    static auto* kept = new std::vector<std::unique_ptr<const platform::Bundle>>();
    kept->push_back(std::make_unique<const platform::Bundle>(
        std::map<std::string, std::string>{{platform::Bundle::kNameKey, name}}));
    // The reference points at the bundle, not at the vector's slot, so it stays valid when later
    // calls make the vector grow.
    return *kept->back();
}

TEST_F(ProxyTest, WritesPassingLinesAndDropsFilteredOnes) {
    const auto& bundle = proxyBundle("Filtered");
    // Set before the logger exists. With info as the threshold, debug is below it and dropped,
    // while info itself and error pass.
    LoggerConfigurationsContainer::shared()[bundle] = LoggerConfiguration{LogLevel::info, LogLevel::off};
    Logger logger(bundle, makeProxy(bundle));
    logger.debug("dropped debug");
    logger.info("kept info");
    logger.error("kept error");
    ASSERT_TRUE(logger.flush());

    const auto files = logFiles();
    ASSERT_EQ(files.size(), 1u);
    // The file logger is handed out weakly; lock() gives a usable pointer here because proxy_ is
    // still held.
    EXPECT_EQ(files[0], proxy_->fileLogger().lock()->currentLogFileInfo().filePath);
    EXPECT_EQ(textsOf(files[0]), (std::vector<std::string>{"kept info", "kept error"}));
    // The mask leaves just the permission bits to compare: 0600 for the file and, below, 0700 for
    // the folder, so nobody but the owner has access.
    EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(root_ / "Logs").permissions() & fs::perms::all, fs::perms::owner_all);
}

// The writer formats lines after the call returned; it must not need the logger's bundle then.
TEST_F(ProxyTest, ALineOfABundleGoneBeforeItIsWrittenStillShowsTheBundle) {
    const auto& mainBundle = proxyBundle("Main");
    auto proxy = makeProxy(mainBundle);
    // Many rounds make it likely that some line is still unformatted when its bundle is destroyed.
    for (int round = 0; round < 50; ++round) {
        auto bundle = std::make_unique<platform::Bundle>(
            std::map<std::string, std::string>{{platform::Bundle::kNameKey, "Shortlived"}});
        // The final true makes the call asynchronous; the temporary logger is gone at the end of
        // this statement and the bundle right after it.
        Logger(*bundle, proxy).info("line " + std::to_string(round), 0, "", "", 0, {}, {}, true);
        bundle.reset();
    }
    ASSERT_TRUE(proxy->flush());
    const auto content = platform::paths::readFile(logFiles().at(0)).value_or("");
    EXPECT_NE(content.find("[Shortlived] [Info] [main] > line 0\n"), std::string::npos) << content;
    EXPECT_NE(content.find("[Shortlived] [Info] [main] > line 49\n"), std::string::npos) << content;
}

TEST_F(ProxyTest, LineLayoutInTheFile) {
    const auto& bundle = proxyBundle("Layout");
    Logger logger(bundle, makeProxy(bundle));
    // A call site is passed on purpose: the file options leave it out, so the expected line goes
    // straight from the thread to the text.
    logger.info("[MQTT] Did connect", 0, __FILE__, __func__, __LINE__, {}, test::sampleTime(), true);
    ASSERT_TRUE(logger.flush());
    const auto content = platform::paths::readFile(logFiles().at(0)).value_or("");
    // The sample time is 13:07:09.123 UTC, which the tests' time zone shows as 14:07:09.123 +0100.
    EXPECT_EQ(content, "2024-03-05 14:07:09.123 +0100 [Layout] [Info] [main] > [MQTT] Did connect\n");
}

// A sink whose lines show the call site: file, line and function travel through the queue too.
TEST_F(ProxyTest, LineLayoutWithTheCallSite) {
    const auto& bundle = proxyBundle("Site");
    manager_ = std::make_shared<const ZarnLogFileManager>(bundle, root_ / "Logs");
    // Built by hand because makeProxy() gives the file its usual options; here the first argument,
    // the file's, is the console set.
    proxy_ = std::make_shared<ZarnLogProxy>(manager_, ZarnLoggerFactory(ZarnLogFormatter::Options::console,
                                                                        ZarnLogFormatter::Options::console));
    Logger logger(bundle, proxy_);
    logger.error("[VPN] Failed", 0, "/src/VPN/VPNConnector.cpp", "connect()", 321, {}, test::sampleTime(), true);
    ASSERT_TRUE(logger.flush());
    const auto content = platform::paths::readFile(logFiles().at(0)).value_or("");
    EXPECT_EQ(content,
              "2024-03-05 14:07:09.123 +0100 [Site] [Error] [main] [VPNConnector.cpp:321] connect() > [VPN] Failed\n");
}

TEST_F(ProxyTest, SynchronousCallReturnsOnceTheLineIsWritten) {
    const auto& bundle = proxyBundle("Sync");
    Logger logger(bundle, makeProxy(bundle));
    // The final false makes the call wait. No flush follows, so the check below would fail if the
    // call returned before the write.
    logger.info("written before the call returns", 0, "", "", 0, {}, {}, false);
    EXPECT_EQ(textsOf(logFiles().at(0)), (std::vector<std::string>{"written before the call returns"}));
}

TEST_F(ProxyTest, RollsBySizeAndKeepsTheNewestFiles) {
    const auto& bundle = proxyBundle("Roll");
    fs::create_directories(root_ / "Logs");
    // Older files of this bundle, and files that are not its own.
    for (const char* name : {"Roll 2020-01-01 00-00-00-000.log", "Roll 2020-01-02 00-00-00-000.log", "notes.txt",
                             "Other 2020-01-01 00-00-00-000.log"}) {
        // The temporary stream closes at the end of the statement, so the old files are complete
        // before the logger starts.
        std::ofstream(root_ / "Logs" / name) << "old\n";
    }
    // A line here takes about 61 bytes, so some four lines pass the 200 limit; 40 lines fill far
    // more than the three files that may stay.
    Logger logger(bundle, makeProxy(bundle, RollingFileLimits{200, 3}));
    // Remembered before logging, since the current file changes with each roll.
    const auto firstFile = proxy_->fileLogger().lock()->currentLogFileInfo().filePath;
    for (int i = 0; i < 40; ++i) logger.info("line " + std::to_string(i));
    ASSERT_TRUE(logger.flush());

    const auto files = logFiles();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_TRUE(fs::exists(root_ / "Logs/notes.txt"));
    EXPECT_TRUE(fs::exists(root_ / "Logs/Other 2020-01-01 00-00-00-000.log"));
    EXPECT_FALSE(fs::exists(firstFile));  // rolled away
    EXPECT_EQ(files.back(), proxy_->fileLogger().lock()->currentLogFileInfo().filePath);

    // The kept files hold the newest lines, in order, each file within one line of the limit.
    std::vector<std::string> kept;
    for (const auto& f : files) {
        // A file may pass the limit by the line that crosses it; 80 leaves room for one line of
        // about 61 bytes.
        EXPECT_LT(fs::file_size(f), 200u + 80u) << f;
        for (auto& t : textsOf(f)) kept.push_back(t);
    }
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), "line 39");
    const int first = std::stoi(kept.front().substr(5));
    // Counting on from the first kept line shows that nothing is missing or repeated where one
    // file ends and the next begins.
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], "line " + std::to_string(first + i));
}

// A burst of 20,000 lines from 8 threads, every 97th line longer than a queue record holds: all
// arrive, whole, in per-thread order, however slowly the writer drains the queue meanwhile.
TEST_F(ProxyTest, ABurstFromManyThreadsArrivesCompleteInPerThreadOrder) {
    const auto& bundle = proxyBundle("Threads");
    Logger logger(bundle, makeProxy(bundle));
    constexpr int kThreads = 8, kLines = 2500;  // together below the queue's capacity
    // Stops the build if the capacity falls below the 20,000 lines, since the queue could then
    // drop some and the test would no longer hold.
    static_assert(kThreads * kLines <= static_cast<int>(ZarnLogProxy::kQueueCapacity));
    const std::string longTail(3000, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes t while earlier threads
        // run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                std::string text = std::to_string(t) + ":" + std::to_string(i);
                // Thread 3 sends "3:97:xxx..." for a long line and "3:98" for a short one.
                if (i % 97 == 0) text += ":" + longTail;
                logger.info(text);
            }
        });
    }
    // Joining first puts every line in the queue before the flush is asked for.
    for (auto& th : threads) th.join();
    ASSERT_TRUE(logger.flush());

    std::vector<int> next(kThreads, 0);
    int total = 0;
    for (const auto& text : textsOf(logFiles().at(0))) {
        const auto colon = text.find(':');
        const auto second = text.find(':', colon + 1);
        // In a short line second is npos, so the count is huge and substr() stops at the end:
        // "3:98" still gives 98.
        const int t = std::stoi(text.substr(0, colon)), i = std::stoi(text.substr(colon + 1, second - colon - 1));
        // Each thread has its own expected number, so a lost, repeated or swapped line shows up
        // however the threads interleave.
        EXPECT_EQ(i, next[t]++);
        if (i % 97 == 0) {
            EXPECT_EQ(text.substr(second + 1), longTail) << t << ":" << i;
        } else {
            EXPECT_EQ(second, std::string::npos) << text;
        }
        ++total;
    }
    // Catches lines missing at the end of a thread, which the running check cannot notice.
    EXPECT_EQ(total, kThreads * kLines);
}

TEST_F(ProxyTest, AnUnwritableFolderIsReportedOnceAndNeverBlocksTheCaller) {
    std::mutex mutex;
    std::vector<std::string> reports;
    // The sink may be called off the test's thread, hence the lock. It refers to locals, so it has
    // to be replaced before the test returns.
    platform::diagnostics::setSink([&](platform::diagnostics::Severity, const std::string& text) {
        std::lock_guard lock(mutex);
        reports.push_back(text);
    });
    const auto& bundle = proxyBundle("Blocked");
    std::ofstream(root_ / "Logs") << "a file where the folder belongs";
    Logger logger(bundle, makeProxy(bundle));
    for (int i = 0; i < 3; ++i) logger.error("lost");
    // A true result means the queue was worked through, not that the lines reached a file.
    EXPECT_TRUE(logger.flush());
    platform::diagnostics::setSink({});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("[QuenmarkLogger] Cannot create the log folder"), std::string::npos) << reports[0];
}

// The log file leads to a device that is always full: every write fails. The failure is reported,
// the lines are lost, and the writer neither retries the failed write endlessly nor stops serving.
TEST_F(ProxyTest, AFailedWriteIsReportedAndTheWriterCarriesOn) {
    std::mutex mutex;
    std::vector<std::string> reports;
    platform::diagnostics::setSink([&](platform::diagnostics::Severity, const std::string& text) {
        std::lock_guard lock(mutex);
        reports.push_back(text);
    });
    const auto& bundle = proxyBundle("Full");
    fs::create_directories(root_ / "Logs");
    Logger logger(bundle, makeProxy(bundle));
    // Placed before the first line is logged, so that opening the log path leads to the device.
    fs::create_symlink("/dev/full", proxy_->fileLogger().lock()->currentLogFileInfo().filePath);
    for (int i = 0; i < 3; ++i) logger.error("lost");
    EXPECT_TRUE(logger.flush());
    // Logged after a failure has been handled, to show that the writer still takes records.
    logger.error("lost too");
    EXPECT_TRUE(logger.flush());
    platform::diagnostics::setSink({});
    ASSERT_FALSE(reports.empty());
    for (const auto& report : reports) {
        EXPECT_NE(report.find("[QuenmarkLogger] Cannot write: "), std::string::npos) << report;
    }
}

// The log file is a named pipe nobody reads yet, so the writer hangs in open(): the callers carry on,
// the queue overflows, and once the pipe is read the file tells how many lines were lost.
TEST_F(ProxyTest, CallersNeverWaitForAStuckWriterAndLostLinesAreCounted) {
    const auto& bundle = proxyBundle("Stuck");
    fs::create_directories(root_ / "Logs");
    auto logger = std::make_unique<Logger>(bundle, makeProxy(bundle));
    const auto pipe = proxy_->fileLogger().lock()->currentLogFileInfo().filePath;
    // Opening a pipe for writing blocks until someone opens it for reading, which holds the writer
    // still.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    // 500 more than the queue can hold, so lines must be dropped even if the writer has already
    // taken one out.
    constexpr int kLines = static_cast<int>(ZarnLogProxy::kQueueCapacity) + 500;
    for (int i = 0; i < kLines; ++i) logger->info("line " + std::to_string(i));

    std::string content;
    // Started after all the logging calls, which proves they did not depend on it. Until the join,
    // only this thread touches content.
    std::thread reader([&] {
        std::ifstream in(pipe);
        content.assign(std::istreambuf_iterator<char>(in), {});
    });
    EXPECT_TRUE(logger->flush());
    // The logger shares ownership of the proxy, so it must go first for the next reset to end the
    // writer.
    logger.reset();
    proxy_.reset();  // the last owner: the writer stops and closes the pipe, the reader sees its end
    reader.join();

    int written = 0;
    long lost = 0;
    std::smatch match;
    const std::regex note(R"(\[QuenmarkLogger\] \[Warning\] QuenmarkLogger > (\d+) log lines were dropped because the log queue was full)");
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, match, note)) {
            // Added up, because the drops may be told in more than one note.
            lost += std::stol(match[1]);
        } else if (line.find("] > line ") != std::string::npos) {
            ++written;
        }
    }
    EXPECT_GT(lost, 0);
    // Each line is either in the file or in a count, never both and never neither.
    EXPECT_EQ(written + lost, kLines);
    EXPECT_NE(content.find("> line " + std::to_string(kLines - 1) + "\n"), std::string::npos);  // the newest survive
}

}  // namespace
}  // namespace QuenmarkLogger
