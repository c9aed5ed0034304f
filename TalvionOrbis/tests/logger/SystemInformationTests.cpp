/*
 * Checks the block of text that describes the machine in the log, from its exact layout to its
 * place in the log file. The layout is tested with fixed values, and the live text against what
 * the system and Qt report while the test runs. The parser that finds the distribution's name is
 * tested on its own with small os-release samples.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QScreen>

#include <sstream>
#include <vector>

#include "Logger/AppLogger.h"
#include "Logger/SystemInformation.h"
#include "LoggerTestSupport.h"

namespace orbis {
namespace {

// Cuts at each newline and keeps empty pieces, so "\na\nb" gives "", "a" and "b", and an empty
// text gives one empty line.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        auto end = text.find('\n', start);
        // With no newline left, end is npos and the length is still at least what remains, so
        // substr takes the rest of the text.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

// The nine lines include the empty one made by the leading newline; there is no newline after the
// closing rule.
TEST(SystemInformation, TextHasNineLinesBetweenTwoRules) {
    SystemInformation info{"Standard PC", "aarch64", 8, "Debian GNU/Linux 12 (bookworm), kernel 6.1.0", 1440, 900};
    EXPECT_EQ(systemInformationText(info),
              "\n"
              "---------------------------------------------\n"
              "Talvion Orbis\n"
              "Model: Standard PC\n"
              "Architecture: aarch64\n"
              "Processor cores: 8\n"
              "Linux: Debian GNU/Linux 12 (bookworm), kernel 6.1.0\n"
              "Screen size: 1440x900\n"
              "---------------------------------------------");
}

TEST(SystemInformation, DescribesThisMachine) {
    const auto lines = split(systemInformation());
    // Stops the test here on another count, as the checks below index up to lines[8].
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], std::string(45, '-'));
    EXPECT_EQ(lines[8], std::string(45, '-'));
    EXPECT_EQ(lines[2], "Talvion Orbis");
    // The model differs between machines, so only its label is checked.
    EXPECT_TRUE(lines[3].starts_with("Model: "));

    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_EQ(lines[4], std::string("Architecture: ") + names.machine);
    EXPECT_EQ(lines[5], "Processor cores: " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_TRUE(lines[6].starts_with("Linux: ")) << lines[6];
    EXPECT_NE(lines[6].find(std::string("kernel ") + names.release), std::string::npos) << lines[6];
    // Needs the QGuiApplication created in the test program's set-up; without one there is no
    // primary screen to ask.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_GT(screen.width(), 0);
    EXPECT_EQ(lines[7], "Screen size: " + std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
}

TEST(SystemInformation, IsWrittenAsOneInfoLineWhoseBlockStartsBelowThePrefix) {
    LOG_INFO(systemInformation());
    const std::string content = testing::logFileContent();
    // The text's own leading newline ends the prefixed line right after "> ", so the rule starts
    // at the left edge and the lines below carry no prefix.
    EXPECT_NE(content.find(" [Info] [main] > \n---------------------------------------------\nTalvion Orbis\n"),
              std::string::npos)
        << content;
}

TEST(SystemInformation, PrettyNameFromOsRelease) {
    struct Case {
        const char* name;
        const char* content;
        const char* expected;
    };
    // In the escapes case the file holds "Say \"hi\"" with backslashes, and both the outer quotes
    // and the backslashes must go. A missing key gives an empty string, and so does a longer key
    // that merely ends in PRETTY_NAME.
    const Case cases[] = {
        {"double quotes", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
        {"single quotes", "PRETTY_NAME='Arch Linux'", "Arch Linux"},
        {"unquoted", "PRETTY_NAME=Alpine\n", "Alpine"},
        {"escapes", "PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
        {"missing", "NAME=Debian\nVERSION=12\n", ""},
        {"key must start the line", "X_PRETTY_NAME=no\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prettyNameFromOsRelease(c.content), c.expected);
    }
}

}  // namespace
}  // namespace orbis
