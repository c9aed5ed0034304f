/*
 * Checks how log files are named, how the manager recognises its own files again, and which folder
 * they go to. Naming and recognition belong together: a name is the bundle's name, or "Unknown",
 * followed by a time stamp and .log, and isLogFile() looks for the same shape. A change to the
 * name format therefore has to be made on both sides. Folder rules are tested through a function
 * that takes the caches folder and the main bundle as arguments, so the cases do not depend on the
 * machine's own folders.
 */
#include <gtest/gtest.h>

#include <regex>

#include "QuenmarkLogger/LibraryBundle.h"
#include "QuenmarkLogger/ZarnLogFileManager.h"
#include "TestSupport.h"
#include "paths/StandardPaths.h"

namespace QuenmarkLogger {
namespace {

TEST(ZarnLogFileManager, NewFileNameIsBundleNameAndTime) {
    ZarnLogFileManager manager(test::applicationBundle(), "/tmp/unused");
    EXPECT_EQ(manager.newLogFileName(test::sampleTime()), "Talvion Orbis 2024-03-05 14-07-09-123.log");
    // Without an argument the current time is used, so only the shape can be checked. The time
    // part uses dashes where a log line has colons.
    EXPECT_TRUE(std::regex_match(manager.newLogFileName(),
                                 std::regex(R"(Talvion Orbis \d{4}-\d\d-\d\d \d\d-\d\d-\d\d-\d{3}\.log)")));

    const platform::Bundle nameless({});
    EXPECT_EQ(ZarnLogFileManager(nameless, "/tmp/unused").newLogFileName(test::sampleTime()),
              "Unknown 2024-03-05 14-07-09-123.log");
}

TEST(ZarnLogFileManager, RecognisesItsOwnFiles) {
    // The folder is a placeholder, since isLogFile() is given bare names here.
    ZarnLogFileManager app(test::applicationBundle(), "/tmp/unused");
    const platform::Bundle nameless({});
    ZarnLogFileManager unknown(nameless, "/tmp/unused");
    struct Case {
        // A reference, so both managers must be declared before the table and outlive it.
        const ZarnLogFileManager& manager;
        const char* name;
        bool expected;
    };
    // Three things must hold at once: the name starts with the manager's prefix, contains a full
    // time stamp down to milliseconds, and ends in .log. Most rejected rows break just one of
    // them, so a failure points at the rule concerned.
    const Case cases[] = {
        {app, "Talvion Orbis 2024-03-05 14-07-09-123.log", true},
        {app, "Talvion Orbis 2024-03-05 14-07-09-123 copy.log", true},  // the pattern may be anywhere
        {app, "Talvion Orbis.log", false},                              // no date
        {app, "Talvion Orbis 2024-03-05 14-07-09.log", false},          // milliseconds missing
        {app, "Talvion Orbis 2024-03-05 14:07:09-123.log", false},      // separators differ
        {app, "Talvion Orbis 2024-0a-05 14-07-09-123.log", false},      // a letter where a digit belongs
        {app, "Other 2024-03-05 14-07-09-123.log", false},              // another prefix
        {app, "Talvion Orbis 2024-03-05 14-07-09-123.log.gz", false},   // not ending in .log
        {app, "Talvion Orbis 2024-03-05 14-07-09-123.txt", false},
        {unknown, "Unknown 2024-03-05 14-07-09-123.log", true},
        {unknown, "Talvion Orbis 2024-03-05 14-07-09-123.log", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.manager.isLogFile(c.name), c.expected);
    }
}

TEST(ZarnLogFileManager, FolderRules) {
    const auto& app = test::applicationBundle();
    // Has an identifier but no name; its folder "tool" comes from the last component of
    // "a.b.tool".
    const platform::Bundle tool(std::map<std::string, std::string>{{platform::Bundle::kIdentifierKey, "a.b.tool"}});
    const platform::Bundle nameless({});
    const platform::Bundle noIdentifier(std::map<std::string, std::string>{{platform::Bundle::kNameKey, "Orbis"}});
    struct Case {
        const char* name;
        std::filesystem::path caches;
        const platform::Bundle& bundle;
        const platform::Bundle& main;
        std::filesystem::path expected;
    };
    // The base is the caches folder, then the main bundle's identifier, then Logs. The identifier
    // is not added again when the caches path already contains it, as in the container row.
    // Without an identifier the main bundle's name is used, then "Unknown". A bundle other than
    // the main one adds a subfolder with its name, and shares the main folder when it has none.
    const Case cases[] = {
        {"main bundle", "/home/m/.cache", app, app, "/home/m/.cache/com.talvion.macos.orbis/Logs"},
        {"container caches carry the identifier", "/home/m/Containers/com.talvion.macos.orbis/Caches", app, app,
         "/home/m/Containers/com.talvion.macos.orbis/Caches/Logs"},
        {"another named bundle gets its own folder", "/home/m/.cache", tool, app,
         "/home/m/.cache/com.talvion.macos.orbis/Logs/tool"},
        {"library bundle", "/home/m/.cache", libraryBundle(), app,
         "/home/m/.cache/com.talvion.macos.orbis/Logs/QuenmarkLogger"},
        {"a bundle without a name shares the main folder", "/home/m/.cache", nameless, app,
         "/home/m/.cache/com.talvion.macos.orbis/Logs"},
        {"main bundle without identifier uses its name", "/home/m/.cache", noIdentifier, noIdentifier,
         "/home/m/.cache/Orbis/Logs"},
        {"main bundle with neither", "/home/m/.cache", nameless, nameless, "/home/m/.cache/Unknown/Logs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZarnLogFileManager::logsDirectoryFor(c.caches, c.bundle, c.main), c.expected);
    }
}

TEST(ZarnLogFileManager, DefaultFolderIsUnderTheMembersCaches) {
    ZarnLogFileManager manager(test::applicationBundle());
    // With no folder given, the manager applies the same rules to the platform's caches folder, so
    // the expected path is built from it and not written out.
    EXPECT_EQ(manager.logsDirectory(), platform::paths::cachesDirectory() / "com.talvion.macos.orbis/Logs");
}

}  // namespace
}  // namespace QuenmarkLogger
