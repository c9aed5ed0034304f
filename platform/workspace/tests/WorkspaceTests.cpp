// Which addresses the workspace hands to the desktop, and the QDesktopServices path end to end
// through a URL handler registered in this process (no browser starts).
#include <QDesktopServices>
#include <QGuiApplication>
#include <QObject>

#include <gtest/gtest.h>

#include "workspace/DesktopServicesWorkspace.h"
#include "testing/TestMain.h"
#include "workspace/testing/RecordingWorkspace.h"

namespace platform::workspace {
namespace {

// `name` becomes part of the test's name, so it must be unique in the list and made of letters,
// digits and underscores.
struct Case {
    const char* name;
    const char* address;
    bool opens;
};

class WorkspaceOpenTest : public ::testing::TestWithParam<Case> {};

// The recording workspace answers true by default, so a false result here can come only from the
// address check. The size check shows that a refused address did not reach the mechanism at all.
TEST_P(WorkspaceOpenTest, OnlyHttpsAddressesWithAHostReachTheDesktop) {
    const Case& c = GetParam();
    testing::RecordingWorkspace workspace;
    const QUrl url(QString::fromUtf8(c.address));
    EXPECT_EQ(workspace.open(url), c.opens);
    EXPECT_EQ(workspace.opened.size(), c.opens ? 1u : 0u);
}

// The near misses each lack one thing: "relative" has a host but no scheme, "noHost" has the right
// scheme but an empty host, and "http" differs in the scheme alone.
INSTANTIATE_TEST_SUITE_P(Addresses, WorkspaceOpenTest,
                         ::testing::Values(Case{"https", "https://login.example.org/sso?state=a%20b", true},
                                           Case{"httpsUpperCase", "HTTPS://login.example.org/", true},
                                           Case{"http", "http://login.example.org/", false},
                                           Case{"javascript", "javascript:alert(1)", false},
                                           Case{"file", "file:///etc/passwd", false},
                                           Case{"data", "data:text/html,<script>alert(1)</script>", false},
                                           Case{"customScheme", "x-orbis://open", false},
                                           Case{"relative", "//login.example.org/", false},
                                           Case{"noHost", "https:///path", false}, Case{"empty", "", false}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

TEST(RecordingWorkspaceTest, ADesktopThatRefusesReportsFailure) {
    testing::RecordingWorkspace workspace;
    workspace.opens = false;
    EXPECT_FALSE(workspace.open(QUrl("https://login.example.org/")));
    // The address was recorded once, so the failure came from the desktop's answer and not from
    // the check, and there was no second try.
    EXPECT_EQ(workspace.opened.size(), 1u);
}

TEST(RecordingWorkspaceTest, RevealShowsTheFileElseOpensItsFolder) {
    testing::RecordingWorkspace workspace;
    EXPECT_TRUE(workspace.reveal("/var/log/orbis/app.log"));
    ASSERT_EQ(workspace.shownItems.size(), 1u);
    EXPECT_EQ(workspace.shownItems.front(), QUrl("file:///var/log/orbis/app.log"));
    EXPECT_TRUE(workspace.openedFolders.empty());

    workspace.showsItems = false;
    // showItems() is asked first again and refuses, so shownItems grows to 2 before the folder is
    // opened. The two refused paths below must leave the counts at 2 and 1.
    EXPECT_TRUE(workspace.reveal("/var/log/orbis/app.log"));
    ASSERT_EQ(workspace.openedFolders.size(), 1u);
    EXPECT_EQ(workspace.openedFolders.front(), QUrl("file:///var/log/orbis"));

    // Relative or empty paths reach nothing.
    EXPECT_FALSE(workspace.reveal("app.log"));
    EXPECT_FALSE(workspace.reveal(""));
    EXPECT_EQ(workspace.shownItems.size(), 2u);
    EXPECT_EQ(workspace.openedFolders.size(), 1u);
}

// QDesktopServices calls its handler by slot name through the meta-object system, so this has to
// be a QObject with Q_OBJECT. Being declared in a .cpp file, it also needs the .moc include at the
// end.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> urls;
  public slots:
    void handle(const QUrl& url) { urls.push_back(url); }
};

TEST(DesktopServicesWorkspaceTest, HandsHttpsAddressesToTheDesktopsHandler) {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "handle");
    // With "file" caught as well, a file address that got past the check would show up here as a
    // second URL instead of starting an application.
    QDesktopServices::setUrlHandler("file", &catcher, "handle");
    auto& workspace = DesktopServicesWorkspace::shared();
    EXPECT_TRUE(workspace.open(QUrl("https://login.example.org/sso")));
    EXPECT_FALSE(workspace.open(QUrl("file:///etc/passwd")));
    // Unset before the ASSERT below, which would leave the function early on failure and skip
    // these calls while `catcher` goes out of scope.
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls.front(), QUrl("https://login.example.org/sso"));
}

TEST(DesktopServicesWorkspaceTest, RevealWithoutAFileManagerOpensTheFolder) {
    // No session bus here (the variable is cleared), so no file manager can answer.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "handle");
    // reveal() does not look whether the file exists, so the path needs no set-up. showItems()
    // returns false without a bus, and the parent folder goes to the "file" handler.
    EXPECT_TRUE(DesktopServicesWorkspace::shared().reveal("/tmp/orbis-logs/current.log"));
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls.front(), QUrl("file:///tmp/orbis-logs"));
}

}  // namespace
}  // namespace platform::workspace

namespace {

// QDesktopServices needs a GUI application.
class GuiTestProgram final : public platform::testing::TestProgram {
  public:
    GuiTestProgram(int& argc, char** argv) : app_(argc, argv) {}

  private:
    QGuiApplication app_;
};

}  // namespace

// argc is passed on by reference all the way because QGuiApplication keeps that reference for its
// whole life; a copy made on the way would be gone while the application still uses it.
std::unique_ptr<platform::testing::TestProgram> platform::testing::makeTestProgram(int& argc, char** argv) {
    return std::make_unique<GuiTestProgram>(argc, argv);
}

#include "WorkspaceTests.moc"
