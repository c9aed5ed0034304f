/*
 * Checks the logger from call to proxy: which message an entry point builds, when a call is
 * dropped, and how levels are stored per bundle and reported. Levels live in a process-wide
 * container keyed by bundle; a bundle without an entry follows the process-wide defaults. Changing
 * a level makes the library log a line of its own through the logger set with Logger::setLogger.
 * The fixture therefore keeps two recordings apart, own_ for those lines and proxy_ for the
 * messages of a logger under test. As this state outlasts a test, the fixture restores the
 * defaults, and tests use fresh bundles for their entries.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>

#include "QuenmarkLogger/LibraryBundle.h"
#include "QuenmarkLogger/Logger.h"
#include "QuenmarkLogger/testing/RecordingLogProxy.h"
#include "TestSupport.h"

namespace QuenmarkLogger {
namespace {

using testing::RecordingLogProxy;

// Bundles are keys of the process-wide container and must outlive it: each test makes its own.
// Bundles live for the process: kept here, reachable, until it ends.
const platform::Bundle& newBundle(std::map<std::string, std::string> info) {
    // The vector holds pointers, so its growth moves the pointers and not the bundles, and
    // references handed out earlier stay valid. There is no lock: call this from one thread only.
    static auto* kept = new std::vector<std::unique_ptr<const platform::Bundle>>();
    kept->push_back(std::make_unique<const platform::Bundle>(std::move(info)));
    return *kept->back();
}

// The library's own lines (level changes, start-up details) are caught by a recording logger.
class LoggerTest : public ::testing::Test {
protected:
    // Saves the process-wide logger before replacing it, so that TearDown can put it back.
    void SetUp() override {
        previous_ = Logger::logger();
        Logger::setLogger(std::make_shared<Logger>(libraryBundle(), own_));
    }
    // The defaults are reset while the recording logger is still installed, so the lines this
    // causes land in own_ and not in the previous logger. Entries in the container are not
    // removed.
    void TearDown() override {
        LogLevel::setDefaultFileZarnLogLevel(LogLevel::verbose);
        LogLevel::setDefaultConsoleZarnLogLevel(LogLevel::off);
        Logger::setLogger(previous_);
    }

    std::shared_ptr<RecordingLogProxy> own_ = std::make_shared<RecordingLogProxy>();
    std::shared_ptr<RecordingLogProxy> proxy_ = std::make_shared<RecordingLogProxy>();
    std::shared_ptr<Logger> previous_;
};

TEST_F(LoggerTest, EntryPointsBuildOneMessageEach) {
    const auto& bundle = newBundle({{platform::Bundle::kNameKey, "Entry"}});
    Logger logger(bundle, proxy_);
    // The two empty braces leave tag and time unset, and the test later expects the tag to be
    // nullopt.
    logger.verbose("v", 1, "/src/A.cpp", "f()", 10, {}, {}, true);
    logger.debug(std::string("d"), 2, "/src/A.cpp", "g()", 11, std::string("tag"), test::sampleTime(), true);
    // These calls pass a value alone, which is turned into text: 42 becomes "42", and true becomes
    // "true" rather than "1".
    logger.info(42);
    logger.warning(true);
    logger.error(2.5);

    const auto messages = proxy_->messages();
    // ASSERT, not EXPECT, because the checks below index the vector and must not run when a
    // message is missing.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0].flag, LogFlag::verbose);
    EXPECT_EQ(messages[0].level, LogLevel::verbose);
    EXPECT_EQ(messages[0].context, 1);
    EXPECT_EQ(messages[0].file, "/src/A.cpp");
    EXPECT_EQ(messages[0].function, "f()");
    EXPECT_EQ(messages[0].line, 10u);
    EXPECT_EQ(messages[0].tag, std::nullopt);
    // Compared by address, as a bundle's identity is what selects its configuration.
    EXPECT_EQ(messages[0].bundle, &bundle);
    EXPECT_EQ(messages[1].flag, LogFlag::debug);
    EXPECT_EQ(messages[1].tag, "tag");
    EXPECT_EQ(messages[1].timestamp, test::sampleTime());
    EXPECT_EQ(messages[2].text, "42");
    EXPECT_EQ(messages[2].flag, LogFlag::info);
    EXPECT_EQ(messages[3].text, "true");
    EXPECT_EQ(messages[3].flag, LogFlag::warning);
    EXPECT_EQ(messages[4].flag, LogFlag::error);
    EXPECT_TRUE(own_->texts().empty());  // the underlying initialiser writes nothing
}

// Counts how often it is turned into text.
struct Described {
    // Points to a counter outside, because the output operator receives a const value and copies
    // must share one count.
    int* descriptions;
    friend std::ostream& operator<<(std::ostream& out, const Described& value) {
        ++*value.descriptions;
        return out << "described";
    }
};

// A dropped call returns before anything of the message is made: its value is never described,
// and the proxy sees nothing. The level is read afresh by every call (a change takes effect at once).
TEST_F(LoggerTest, ADroppedCallBuildsNothing) {
    const auto& bundle = newBundle({{platform::Bundle::kNameKey, "Lazy"}});
    Logger logger(bundle, proxy_);
    // Warning is the file level, which decides whether a call is dropped. The lines about this
    // change go to own_, so proxy_ stays empty for the check below.
    logger.setConfiguration({LogLevel::warning, LogLevel::off});
    int descriptions = 0;
    logger.info(Described{&descriptions});
    logger.debug(Described{&descriptions});
    EXPECT_EQ(descriptions, 0);
    EXPECT_TRUE(proxy_->messages().empty());
    EXPECT_FALSE(logger.allows(LogFlag::info));

    logger.warning(Described{&descriptions});
    EXPECT_EQ(descriptions, 1);
    logger.setConfiguration({LogLevel::verbose, LogLevel::off});
    logger.verbose(Described{&descriptions});
    // One more than before: a call that passes describes its value exactly once.
    EXPECT_EQ(descriptions, 2);
    EXPECT_EQ(proxy_->texts(), (std::vector<std::string>{"described", "described"}));

    // A logger made before its bundle had a configuration follows the default level until one is
    // stored, then its own.
    const auto& late = newBundle({{platform::Bundle::kNameKey, "Late"}});
    Logger early(late, proxy_);
    // Removes the two "described" texts, which came through the same proxy.
    proxy_->clear();
    LogLevel::setDefaultFileZarnLogLevel(LogLevel::error);
    early.info("dropped by the default");
    // The entry beats the default: error would drop the next call, info lets it through, and the
    // logger made earlier sees the new entry.
    LoggerConfigurationsContainer::shared()[late] = LoggerConfiguration{LogLevel::info, LogLevel::off};
    early.info("passes its own level");
    EXPECT_EQ(proxy_->texts(), (std::vector<std::string>{"passes its own level"}));
}

TEST_F(LoggerTest, DefaultFileLevelFiltersBundlesWithoutConfiguration) {
    const auto& bundle = newBundle({{platform::Bundle::kNameKey, "Plain"}});
    Logger logger(bundle, proxy_);
    // Passes because the default file level is still verbose at this point.
    logger.info("before");
    LogLevel::setDefaultFileZarnLogLevel(LogLevel::error);
    logger.info("dropped");
    logger.error("passes");
    LogLevel::setDefaultFileZarnLogLevel(LogLevel::error);  // same value: no line

    EXPECT_EQ(proxy_->texts(), (std::vector<std::string>{"before", "passes"}));
    // One line for two calls, as the second sets the value already in force.
    EXPECT_EQ(own_->texts(), (std::vector<std::string>{"Default file log level was changed from \"Verbose\" to \"Error\""}));

    own_->clear();
    LogLevel::setDefaultConsoleZarnLogLevel(LogLevel::debug);
    EXPECT_EQ(own_->texts(), (std::vector<std::string>{"Default console log level was changed from \"Off\" to \"Debug\""}));
}

TEST_F(LoggerTest, NonDefaultLevelsAreStoredAndEachChangeLogged) {
    const auto& tool = newBundle({{platform::Bundle::kIdentifierKey, "a.b.tool"}});
    // Error differs from the default and is stored. Off equals the console default, so no console
    // line is expected, only the file change followed by the start-up details.
    Logger logger(tool, LogLevel::error, LogLevel::off);

    EXPECT_EQ(LoggerConfigurationsContainer::shared().configuration(tool), (LoggerConfiguration{LogLevel::error, LogLevel::off}));
    EXPECT_EQ(logger.configuration().fileLogLevel, LogLevel::error);
    // The bundle has no version or build, so those parts are absent, and a bundle other than the
    // main one gets no log file line.
    EXPECT_EQ(own_->texts(), (std::vector<std::string>{
                                 "File log level for bundle \"tool\" was changed from \"Verbose\" to \"Error\"",
                                 "New logger instance:\n\tBundle: tool. \n\tFile log level: Error",
                             }));

    // A second logger with the default levels keeps what is stored.
    own_->clear();
    // Passing the defaults does not reset the entry: the level stays error instead of going back
    // to verbose, and only the start-up details are written.
    Logger again(tool, LogLevel::defaultFileZarnLogLevel(), LogLevel::defaultConsoleZarnLogLevel());
    EXPECT_EQ(again.configuration(), (LoggerConfiguration{LogLevel::error, LogLevel::off}));
    EXPECT_EQ(own_->texts(), (std::vector<std::string>{"New logger instance:\n\tBundle: tool. \n\tFile log level: Error"}));
}

TEST_F(LoggerTest, ChangeLinesNameTheLevelsAndTheBundle) {
    const auto& nameless = newBundle({});
    Logger logger(nameless, LogLevel::verbose, LogLevel::info);
    // The change is logged before the start-up details, hence front(). The file level equals the
    // default and adds no line.
    EXPECT_EQ(own_->texts().front(), "Console log level for bundle \"Unknown\" was changed from \"Off\" to \"Info\"");

    own_->clear();
    // Both levels change at once, which gives two lines, file first. The old console level, info,
    // is the one stored by the constructor.
    logger.setConfiguration({LogLevel{5}, LogLevel::all});
    EXPECT_EQ(own_->texts(), (std::vector<std::string>{
                                 "File log level for bundle \"Unknown\" was changed from \"Verbose\" to \"Custom (5)\"",
                                 "Console log level for bundle \"Unknown\" was changed from \"Info\" to \"All\"",
                             }));

    own_->clear();
    LoggerConfigurationsContainer::shared()[nameless] = LoggerConfiguration{LogLevel{5}, LogLevel::all};  // unchanged
    EXPECT_TRUE(own_->texts().empty());
    // The subscript serves reading as well as storing; naming the type turns the result into a
    // plain configuration that can be compared.
    const LoggerConfiguration read = LoggerConfigurationsContainer::shared()[nameless];
    EXPECT_EQ(read, (LoggerConfiguration{LogLevel{5}, LogLevel::all}));
}

TEST_F(LoggerTest, StoredEqualConfigurationPinsTheBundleAgainstDefaultChanges) {
    const auto& pinned = newBundle({{platform::Bundle::kNameKey, "Pinned"}});
    LoggerConfigurationsContainer::shared()[pinned] = LoggerConfiguration{LogLevel::verbose, LogLevel::off};
    EXPECT_TRUE(own_->texts().empty());  // equal to the defaults: stored, nothing logged
    // A bundle without an entry would now follow the default to error. This one has its own, so it
    // stays at verbose.
    LogLevel::setDefaultFileZarnLogLevel(LogLevel::error);
    EXPECT_EQ(LoggerConfigurationsContainer::shared().fileLogLevel(pinned), LogLevel::verbose);
}

TEST_F(LoggerTest, StartUpDetailsOfTheMainBundleNameTheLogFile) {
    // Default levels change nothing, so the start-up details are the only line expected.
    Logger logger(test::applicationBundle(), LogLevel::defaultFileZarnLogLevel(), LogLevel::defaultConsoleZarnLogLevel());
    const auto messages = own_->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              "New logger instance:\n\tBundle: Talvion Orbis. Version: 2.3.4 Build: 567 \n\tFile log level: "
              "Verbose\n\tLog file: " +
                  Logger::currentLogFileURL().string());
    // The text describes the application, but the message belongs to the library, and it carries
    // no file, function or line of a caller.
    EXPECT_EQ(messages[0].bundle, &libraryBundle());
    EXPECT_EQ(messages[0].flag, LogFlag::info);
    EXPECT_EQ(messages[0].file, "");
    EXPECT_EQ(messages[0].function, "");
    EXPECT_EQ(messages[0].line, 0u);
    EXPECT_EQ(messages[0].queueLabel, "main-thread");
}

TEST_F(LoggerTest, OwnLinesAreWrittenWhateverTheLibrarysLevel) {
    LoggerConfigurationsContainer::shared()[libraryBundle()] = LoggerConfiguration{LogLevel::off, LogLevel::off};
    // Storing the entry may itself log a change; clearing leaves only the line caused by the next
    // call.
    own_->clear();
    LogLevel::setDefaultFileZarnLogLevel(LogLevel::warning);
    EXPECT_EQ(own_->texts().size(), 1u);
    // The container outlives the test and TearDown does not touch it, so the library's entry is
    // set back to the usual levels here.
    LoggerConfigurationsContainer::shared()[libraryBundle()] = LoggerConfiguration{LogLevel::verbose, LogLevel::off};
}

TEST_F(LoggerTest, ContainerServesReadersWhileLevelsChange) {
    std::vector<const platform::Bundle*> bundles;
    // All bundles exist before the first thread starts, and the vector is not changed afterwards,
    // so the readers can walk it without a lock.
    for (int i = 0; i < 8; ++i) bundles.push_back(&newBundle({{platform::Bundle::kNameKey, "B" + std::to_string(i)}}));
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<long> allowed{0};
    constexpr int kReaders = 4;
    // Readers that finished a pass over the bundles. The writer keeps changing levels until every
    // reader has read at least once: on a busy machine a reader thread may not run at all during a
    // fixed number of rounds.
    std::atomic<int> readersThatRead{0};
    for (int r = 0; r < kReaders; ++r) {
        // Captures the test's locals by reference, so the threads must be joined before the
        // function ends.
        readers.emplace_back([&] {
            bool counted = false;
            while (!stop) {
                // Both levels the writer stores let error through, as does the default before the
                // first write, so each read adds one whatever the timing.
                for (auto* b : bundles) allowed += LoggerConfigurationsContainer::shared().fileLogLevel(*b).allows(LogFlag::error);
                if (!counted) {
                    counted = true;
                    ++readersThatRead;
                }
            }
        });
    }
    // At least 100 rounds, and more until all four readers have finished a pass.
    for (int pair = 0; pair < 100 || readersThatRead < kReaders; ++pair) {
        // Error comes last, so whenever the loop ends, the bundles are all left at error, as the
        // final check expects.
        for (auto level : {LogLevel::info, LogLevel::error}) {
            for (auto* b : bundles) LoggerConfigurationsContainer::shared()[*b] = LoggerConfiguration{level, LogLevel::off};
        }
    }
    // Set before joining, since the readers loop until they see it.
    stop = true;
    for (auto& t : readers) t.join();
    // Four readers with one pass each over eight bundles already make 32.
    EXPECT_GT(allowed.load(), 0);
    for (auto* b : bundles) EXPECT_EQ(LoggerConfigurationsContainer::shared().fileLogLevel(*b), LogLevel::error);
}

}  // namespace
}  // namespace QuenmarkLogger
