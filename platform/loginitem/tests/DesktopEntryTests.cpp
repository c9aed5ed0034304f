// Reading desktop entries and their Exec lines, and writing Exec values that read back unchanged.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "loginitem/DesktopEntry.h"
#include "testing/TestSupport.h"

namespace platform::loginitem {
namespace {

using Arguments = std::vector<std::string>;

// Each row pairs an Exec line, already free of string escapes, with the arguments expected from
// it, or with none where the whole line must be rejected.
TEST(DesktopEntry, SplitsExecLinesAsDesktopsDo) {
    struct Case {
        const char* name;
        std::string exec;
        std::optional<Arguments> expected;
    };
    const Case cases[] = {
        {"plain", "/usr/bin/app --flag", Arguments{"/usr/bin/app", "--flag"}},
        {"runs of blanks", "  app \t a   b ", Arguments{"app", "a", "b"}},
        {"quoted with spaces", R"("/opt/Talvion Orbis/app" "x y")", Arguments{"/opt/Talvion Orbis/app", "x y"}},
        {"escapes inside quotes", R"("/a\"b\$c\`d\\e\nf")", Arguments{R"(/a"b$c`d\e\nf)"}},
        {"percent signs", R"(app %% "100%%" %U %f)", Arguments{"app", "%", "100%"}},
        {"a quote joined to its text", R"(pre"fix and"post)", Arguments{"prefix andpost"}},
        {"single quotes", "'/a b/app' x", Arguments{"/a b/app", "x"}},
        {"open double quote", R"("/usr/bin/app)", std::nullopt},
        {"open single quote", "'/usr/bin/app", std::nullopt},
        {"empty", "", std::nullopt},
        {"only a field code", "%U", std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the failing row, as all of them share one assertion.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DesktopEntry::splitExec(c.exec), c.expected);
    }
}

// Sends each path through both layers and back: quoted, escaped, parsed as a file, unescaped and
// split.
TEST(DesktopEntry, ExecValuesWrittenForAnyPathReadBackUnchanged) {
    const std::string paths[] = {
        "/usr/lib/com.talvion.macos.orbis/TalvionOrbisLauncher",
        "/home/m/Talvion Orbis/TalvionOrbisLauncher",
        R"(/tmp/"quoted" $HOME `cmd` back\slash 100% ;|&<>*?#()~/x)",
        "/tmp/new\nline\ttab\rcr/x",
        " /leading space",
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        // The second argument is added outside the quotes, which shows that the path ends exactly
        // at its closing quote.
        const std::string text = "[Desktop Entry]\nExec=" +
                                 DesktopEntry::escapeValue(DesktopEntry::quoteExecArgument(path) + " --x") + "\n";
        EXPECT_EQ(text.find('\n'), text.find("]\n") + 1) << "the value must stay on one line";
        const auto entry = DesktopEntry::parse(text);
        ASSERT_TRUE(entry);
        // A missing Exec turns into an empty string, for which splitExec() gives none, so the test
        // fails with a comparison instead of an exception.
        EXPECT_EQ(DesktopEntry::splitExec(entry->value("Exec").value_or("")), (Arguments{path, "--x"}));
    }
}

TEST(DesktopEntry, ReadsTheMainGroupAndSkipsWhatIsBroken) {
    // One text combines the cases: a key before any group, a header ending in "\r\n", lines
    // without "=" or without a key, a repeated key, a very long value and a second group.
    const auto entry = DesktopEntry::parse(
        "Exec=/before/any/group\n"
        "# a comment\n"
        "[Desktop Entry]\r\n"
        "this line is broken\n"
        "=no key\n"
        "Name = Talvion\\sOrbis \n"
        "Hidden=true\n"
        "Hidden=false\n"
        "Comment=" + std::string(200000, 'x') + "\n"
        "[Desktop Action quit]\n"
        "Exec=/in/another/group\n");
    ASSERT_TRUE(entry);
    // The blanks around "=" and at the end of the line are gone, while the escaped one inside
    // became a real blank.
    EXPECT_EQ(entry->value("Name"), "Talvion Orbis");
    EXPECT_TRUE(entry->isTrue("Hidden")) << "the first occurrence of a key holds";
    EXPECT_EQ(entry->value("Comment")->size(), 200000u);
    // Exec occurs both before and after the main group, and neither occurrence may leak into it.
    EXPECT_FALSE(entry->value("Exec"));
    EXPECT_FALSE(entry->value("this line is broken"));

    EXPECT_FALSE(DesktopEntry::parse("Exec=/no/group\n"));
    EXPECT_FALSE(DesktopEntry::parse(""));
    // The explicit length keeps the zero bytes in the string; without it the text would end at the
    // first one and repeat the empty case above.
    EXPECT_FALSE(DesktopEntry::parse(std::string("\0\0\0[Desktop", 10)));
}

TEST(DesktopEntry, ReadsNoFileBeyondTheSizeLimit) {
    testing::TemporaryDirectory folder("desktop-entry");
    const auto write = [&](const std::string& name, std::size_t padding) {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // when its path is returned.
        std::ofstream(folder.path() / name, std::ios::binary)
            << "[Desktop Entry]\nExec=/x\nComment=" << std::string(padding, 'y') << "\n";
        return folder.path() / name;
    };
    // The text around the padding takes 33 bytes, so this file is 67 bytes below the limit and the
    // next one 33 above it.
    EXPECT_TRUE(DesktopEntry::read(write("fits.desktop", DesktopEntry::kMaximumFileSize - 100)));
    EXPECT_FALSE(DesktopEntry::read(write("huge.desktop", DesktopEntry::kMaximumFileSize)));
    EXPECT_FALSE(DesktopEntry::read(folder.path() / "missing.desktop"));
    // Whether or not the stream opens, no bytes can be read from a folder, and empty text has no
    // main group.
    EXPECT_FALSE(DesktopEntry::read(folder.path()));  // a folder
}

}  // namespace
}  // namespace platform::loginitem
