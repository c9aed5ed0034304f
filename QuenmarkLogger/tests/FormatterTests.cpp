/*
 * Checks how a log message becomes one line of text: which parts the formatter writes for a set of
 * options, which thread and queue details a message carries, and how date patterns are rendered.
 * Messages come from sampleMessage(), which fixes text, flag and time, so the expected lines can
 * be written out in full. Thread and queue fields are filled in from the thread that builds the
 * message, so the tests expecting "main" must build theirs on the main thread. The date
 * expectations hold only in a time zone at +0100 in winter and +0200 in summer.
 */
#include <gtest/gtest.h>

#include <thread>

#include "QuenmarkLogger/DateFormatter.h"
#include "QuenmarkLogger/LibraryBundle.h"
#include "QuenmarkLogger/ZarnLogFormatter.h"
#include "TestSupport.h"

namespace QuenmarkLogger {
namespace {

using Options = ZarnLogFormatter::Options;

// Static because a message keeps the address of its bundle, not a copy; a local bundle would leave
// that pointer dangling.
const platform::Bundle& namelessBundle() {
    static const platform::Bundle bundle({});
    return bundle;
}

ZarnLogMessage sampleMessage(const platform::Bundle& bundle = test::applicationBundle(), std::string file = "/a/b/Foo",
                             std::optional<std::string> function = "connect()", unsigned line = 42) {
    return ZarnLogMessage("Did connect", LogFlag::info, 0, std::move(file), std::move(function), line, std::nullopt,
                          test::sampleTime(), bundle);
}

TEST(ZarnLogFormatter, LineLayoutForEachOptionSet) {
    const std::string date = "2024-03-05 14:07:09.123 +0100";
    struct Case {
        const char* name;
        Options options;
        ZarnLogMessage message;
        std::string expected;
    };
    const Case cases[] = {
        {"file options, main bundle", Options::file, sampleMessage(), date + " [Info] [main] > Did connect"},
        {"file options, library bundle", Options::file, sampleMessage(libraryBundle()),
         date + " [QuenmarkLogger] [Info] [main] > Did connect"},
        {"bundle without a name", Options::file, sampleMessage(namelessBundle()), date + " [Info] [main] > Did connect"},
        {"all seven", Options::console, sampleMessage(libraryBundle()),
         date + " [QuenmarkLogger] [Info] [main] [Foo:42] connect() > Did connect"},
        {"file name alone", Options::fileName, sampleMessage(), "[Foo] > Did connect"},
        {"file name and line", Options::fileName | Options::lineNumber, sampleMessage(), "[Foo:42] > Did connect"},
        {"line alone", Options::lineNumber, sampleMessage(), "[42] > Did connect"},
        {"line alone, line 0", Options::lineNumber, sampleMessage(test::applicationBundle(), "/a/b/Foo", "f", 0),
         "> Did connect"},
        {"file name and line, empty file", Options::fileName | Options::lineNumber,
         sampleMessage(test::applicationBundle(), ""), "[42] > Did connect"},
        {"file name, empty file", Options::fileName, sampleMessage(test::applicationBundle(), ""), "> Did connect"},
        {"file name with a trailing slash", Options::fileName, sampleMessage(test::applicationBundle(), "/a/b/"),
         "[b] > Did connect"},
        {"function", Options::functionName, sampleMessage(), "connect() > Did connect"},
        {"empty function", Options::functionName, sampleMessage(test::applicationBundle(), "/a/b/Foo", ""),
         "> Did connect"},
        {"no function", Options::functionName,
         sampleMessage(test::applicationBundle(), "/a/b/Foo", std::nullopt), "> Did connect"},
        {"nothing chosen", Options{0}, sampleMessage(), "> Did connect"},
        {"level alone", Options::level, sampleMessage(), "[Info] > Did connect"},
    };
    // The trace puts the case name into a failure message, since the loop shares one expectation
    // between all rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZarnLogFormatter(c.options).format(c.message), c.expected);
    }
}

TEST(ZarnLogFormatter, LevelPartNamesTheFlagsLevel) {
    const std::pair<LogFlag, const char*> cases[] = {{LogFlag::error, "[Error]"},
                                                     {LogFlag::warning, "[Warning]"},
                                                     {LogFlag::info, "[Info]"},
                                                     {LogFlag::debug, "[Debug]"},
                                                     {LogFlag::verbose, "[Verbose]"}};
    for (const auto& [flag, part] : cases) {
        SCOPED_TRACE(part);
        // File, function and line are left empty and the formatter gets the level option alone, so
        // the result can only be the level part, the separator and "x".
        ZarnLogMessage m("x", flag, 0, "", std::nullopt, 0, std::nullopt, test::sampleTime(), test::applicationBundle());
        EXPECT_EQ(ZarnLogFormatter(Options::level).format(m), std::string(part) + " > x");
    }
}

TEST(ZarnLogFormatter, QueuePartIsMainBracketedOtherLabelsBare) {
    ZarnLogMessage onMain = sampleMessage();  // built on the test's main thread
    EXPECT_EQ(ZarnLogFormatter(Options::threadName).format(onMain), "[main] > Did connect");

    ZarnLogMessage onQueue = sampleMessage();
    // Overwriting the label stands in for running on a real queue. A label other than the main one
    // is written without brackets, unlike "[main]".
    onQueue.queueLabel = "com.talvion.macos.orbis";
    EXPECT_EQ(ZarnLogFormatter(Options::threadName).format(onQueue), "com.talvion.macos.orbis > Did connect");

    // A thread that serves no queue: its name, else its id.
    ZarnLogMessage onThread = sampleMessage();
    // An empty label makes the formatter fall back to the thread name, here "worker". Once that is
    // empty too, it writes "thread-" and the id, giving "thread-4242".
    onThread.queueLabel = "";
    onThread.threadName = "worker";
    EXPECT_EQ(ZarnLogFormatter(Options::threadName).format(onThread), "worker > Did connect");
    onThread.threadName = "";
    onThread.threadID = 4242;
    EXPECT_EQ(ZarnLogFormatter(Options::threadName).format(onThread), "thread-4242 > Did connect");
}

TEST(ZarnLogMessage, CarriesTheCallersThreadAndQueue) {
    const ZarnLogMessage here = sampleMessage();
    EXPECT_EQ(here.queueLabel, "main-thread");
    EXPECT_EQ(here.level, LogLevel::info);

    // The optional lets the message be built inside the other thread while the result outlives it.
    // join() comes before the first read, so no lock is needed.
    std::optional<ZarnLogMessage> there;
    std::thread([&] { there = sampleMessage(); }).join();
    EXPECT_NE(there->threadID, here.threadID);
    // A plain std::thread serves no queue, so the label is empty rather than that of the thread
    // that started it.
    EXPECT_EQ(there->queueLabel, "");
    EXPECT_FALSE(*there == here);

    ZarnLogMessage copy = here;
    EXPECT_TRUE(copy == here);
    // One differing field is enough to make messages unequal; here only the bundle pointer
    // changes.
    copy.bundle = &libraryBundle();
    EXPECT_FALSE(copy == here);
}

TEST(DateFormatter, PatternsInTheSystemTimeZone) {
    using namespace std::chrono;
    // Noon UTC on a summer date. The expected 14:00 +0200 shows that the offset is looked up for
    // the formatted moment, not fixed once.
    const Timestamp summer = sys_days{year{2024} / 7 / 1} + hours(12);
    // The sample's .123 plus 876900 microseconds is .999900. Rounding to milliseconds would carry
    // into second 10, while truncating keeps "09.999".
    const Timestamp almostNextSecond = test::sampleTime() + microseconds(876900);  // .999900
    // Half a second before the epoch, so the count since 1970 is negative. The seconds must be
    // rounded down, not towards zero, to leave .500; one hour of offset then moves the result into
    // 1970.
    const Timestamp before1970 = sys_days{year{1969} / 12 / 31} + hours(23) + minutes(59) + seconds(59) + milliseconds(500);
    struct Case {
        const char* pattern;
        Timestamp at;
        const char* expected;
    };
    // Besides the full patterns, the rows cover unpadded fields, the 12-hour clock, the offset
    // with a colon, and quoted text, in which two quotes stand for one apostrophe.
    const Case cases[] = {
        {"yyyy-MM-dd HH:mm:ss.SSS Z", test::sampleTime(), "2024-03-05 14:07:09.123 +0100"},
        {"yyyy-MM-dd HH-mm-ss-SSS", test::sampleTime(), "2024-03-05 14-07-09-123"},
        {"yyyy-MM-dd HH:mm:ss.SSS Z", summer, "2024-07-01 14:00:00.000 +0200"},
        {"yy/M/d h:mm a", test::sampleTime(), "24/3/5 2:07 PM"},
        {"ZZZZZ", test::sampleTime(), "+01:00"},
        {"'at' HH 'o''clock'", test::sampleTime(), "at 14 o'clock"},
        {"ss.SSS", almostNextSecond, "09.999"},  // truncated, never rounded into the next second
        {"yyyy-MM-dd HH:mm:ss.SSS", before1970, "1970-01-01 00:59:59.500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(DateFormatter(c.pattern).string(c.at), c.expected);
    }
}

TEST(DateFormatter, OneSharedFormatterPerThreadAndPattern) {
    // Addresses are compared, not output: the same pattern on the same thread must give the same
    // object, and another pattern a different one.
    const DateFormatter* a = &DateFormatter::dateFormatter("yyyy");
    EXPECT_EQ(a, &DateFormatter::dateFormatter("yyyy"));
    EXPECT_NE(a, &DateFormatter::dateFormatter("yyyy-MM"));
    const DateFormatter* other = nullptr;
    // The other thread's formatter may be gone after join(), so its pointer is compared but never
    // dereferenced.
    std::thread([&] { other = &DateFormatter::dateFormatter("yyyy"); }).join();
    EXPECT_NE(a, other);
}

}  // namespace
}  // namespace QuenmarkLogger
