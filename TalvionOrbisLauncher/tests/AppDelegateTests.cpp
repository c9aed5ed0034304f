// The launcher: its decision in-process, and the built launcher on a private session bus, copied
// into an install tree with a stand-in application where the application belongs.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QProcessEnvironment>

#include <signal.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "loginitem/SingleInstanceClaim.h"
#include "loginitem/XdgLoginItems.h"
#include "loginitem/testing/PrivateSessionBus.h"
#include "testing/TestSupport.h"

namespace orbis::launcher {
namespace {

namespace fs = std::filesystem;
using platform::loginitem::SingleInstanceClaim;
using platform::testing::waitUntil;

constexpr const char* kApplication = "com.talvion.macos.orbis";

// Puts the variables a launched stand-in needs into this process's own environment, which a
// launcher running in-process hands on; restores them afterwards.
class InheritedEnvironment {
public:
    // Only variables that were set are saved, so a name absent from saved_ later means "was
    // unset". A name missing from `env` is set to an empty value.
    explicit InheritedEnvironment(const QProcessEnvironment& env) {
        for (const char* name : kNames) {
            if (qEnvironmentVariableIsSet(name)) saved_[name] = qgetenv(name);
            qputenv(name, env.value(name).toUtf8());
        }
    }
    ~InheritedEnvironment() {
        for (const char* name : kNames) {
            if (saved_.count(name)) {
                qputenv(name, saved_[name]);
            } else {
                // Restoring an empty value instead would leave the variable set, which getenv()
                // callers can tell from unset.
                qunsetenv(name);
            }
        }
    }

private:
    // The same three names that LauncherTest::environment() inserts; one added there reaches an
    // in-process launch only if it is listed here too.
    static constexpr const char* kNames[] = {"DBUS_SESSION_BUS_ADDRESS", "ORBIS_STANDIN_RECORD", "ORBIS_STANDIN_CLAIM"};
    std::map<std::string, QByteArray> saved_;
};

TEST(AppDelegate, FindsTheApplicationFromItsOwnIdentifierAndPlace) {
    struct IdentifierCase {
        QString own, application;
    };
    // In the second case the empty pieces vanish first, leaving com, talvion, macos, orbis and
    // TalvionOrbisLauncher, so the trailing dot does not save the last name from removal. A single
    // piece leaves an empty identifier, with which the launcher ends at once.
    for (const auto& c : {IdentifierCase{ORBIS_LAUNCHER_IDENTIFIER, kApplication},
                          IdentifierCase{"..com..talvion.macos.orbis.TalvionOrbisLauncher.", kApplication},
                          IdentifierCase{"TalvionOrbisLauncher", ""}, IdentifierCase{"", ""}}) {
        SCOPED_TRACE(c.own.toStdString());
        EXPECT_EQ(AppDelegate::applicationIdentifier(c.own), c.application);
    }
    struct PathCase {
        QString own;
        std::optional<QString> application;
    };
    // The double slash collapses because empty components are dropped. A launcher directly under
    // the root has no folder to share, and a relative path is refused before it is split.
    for (const auto& c : {PathCase{"/usr/lib/com.talvion.macos.orbis/TalvionOrbisLauncher",
                                   QString("/usr/lib/com.talvion.macos.orbis/TalvionOrbis")},
                          PathCase{"/opt/Talvion Orbis//TalvionOrbisLauncher", QString("/opt/Talvion Orbis/TalvionOrbis")},
                          PathCase{"/TalvionOrbisLauncher", std::nullopt}, PathCase{"/", std::nullopt},
                          PathCase{"", std::nullopt}, PathCase{"lib/TalvionOrbisLauncher", std::nullopt}}) {
        SCOPED_TRACE(c.own.toStdString());
        EXPECT_EQ(AppDelegate::applicationExecutable(c.own), c.application);
    }
}

// A throwaway install tree (its path has a space, quotes and a dollar sign) holding a copy of the
// built launcher and the stand-in application, on a private session bus.
class LauncherTest : public ::testing::Test {
protected:
    // The folder must exist before the copies are made. Copying keeps the execute permission, and
    // the private tree gives both programs paths that the destructor can recognise among all
    // processes.
    LauncherTest() {
        fs::create_directories(folder);
        fs::copy_file(ORBIS_LAUNCHER_PATH, launcher);
        fs::copy_file(ORBIS_STANDIN_PATH, application);
        sender = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("launcher-test-sender"));
    }
    // The clean-up belongs in the destructor's body: the members, the temporary tree among them,
    // are destroyed only afterwards. Once the files were deleted, the exe links in /proc would no
    // longer match their paths.
    ~LauncherTest() override {
        for (const auto& process : launchers) {
            process->kill();
            process->waitForFinished();
        }
        // The stand-ins and the launchers the desktop started run detached from us: end every
        // process running this tree's copies (they hold the test's output open).
        for (const fs::path& program : {application, launcher}) {
            std::error_code ec;
            // The links in /proc hold resolved paths, so the copy's path has to be resolved as
            // well before the two are compared. A copy that a test removed is skipped.
            const fs::path real = fs::canonical(program, ec);
            if (ec) continue;
            for (const auto& process : fs::directory_iterator("/proc")) {
                // For an entry without a readable exe link the call sets `ec` and returns an empty
                // path, which cannot equal `real`.
                if (fs::read_symlink(process.path() / "exe", ec) != real) continue;
                const std::string name = process.path().filename().string();
                // Only names made of digits are process ids; the check also keeps std::stoi from
                // throwing on other entries.
                if (name.find_first_not_of("0123456789") == std::string::npos) ::kill(std::stoi(name), SIGKILL);
            }
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("launcher-test-sender"));
    }

    QProcessEnvironment environment() const {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus.address()));
        env.insert("ORBIS_STANDIN_RECORD", QString::fromStdString(recordFile.string()));
        env.insert("ORBIS_STANDIN_CLAIM", "1");
        return env;
    }

    QProcess& startLauncher() {
        // Held by pointer, so the reference returned here stays valid when a further start makes
        // the vector grow.
        launchers.push_back(std::make_unique<QProcess>());
        QProcess& process = *launchers.back();
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QString::fromStdString(launcher.string()), {});
        // An ASSERT would not compile here, since it returns without a value.
        EXPECT_TRUE(process.waitForStarted());
        return process;
    }

    // The stand-ins' lines, each "<what> <pid>".
    std::vector<std::string> records() const {
        std::vector<std::string> lines;
        std::ifstream in(recordFile);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::size_t count(const std::string& what) const {
        std::size_t n = 0;
        // Searching from position 0 backwards tests the start of the line only: "claimed 812"
        // counts for "claimed" whatever its pid.
        for (const auto& line : records()) n += line.rfind(what + " ", 0) == 0;
        return n;
    }

    // The defaults form the notification the launcher obeys, so a test can change one part at a
    // time. A successful send means the signal was queued, not that anyone has handled it; callers
    // wait for the effect.
    void notify(const QList<QVariant>& arguments, const QString& interface = AppDelegate::kTerminateNotification,
                const QString& member = AppDelegate::kNotificationMember) {
        auto message = QDBusMessage::createSignal(QStringLiteral("/"), interface, member);
        message.setArguments(arguments);
        ASSERT_TRUE(sender.send(message));
    }

    platform::loginitem::testing::PrivateSessionBus bus;
    platform::testing::TemporaryDirectory root{"launcher"};
    // This path and those below are built from `root` and from each other in declaration order, so
    // the order of these members matters.
    const fs::path folder = root.path() / "Talvion \"Orbis\" $HOME" / "lib" / "com.talvion.macos.orbis";
    const fs::path launcher = folder / "TalvionOrbisLauncher";
    const fs::path application = folder / "TalvionOrbis";
    const fs::path recordFile = root.path() / "record";
    // A placeholder without a connection until the constructor's body knows the bus is up and
    // connects by address.
    QDBusConnection sender{QString()};
    std::vector<std::unique_ptr<QProcess>> launchers;
};

TEST_F(LauncherTest, WithTheApplicationRunningItEndsAtOnceAndLaunchesNothing) {
    SingleInstanceClaim running(kApplication, bus.address());
    ASSERT_EQ(running.claim(), SingleInstanceClaim::Outcome::claimed);
    QProcess& process = startLauncher();
    ASSERT_TRUE(process.waitForFinished());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(records().empty());
}

TEST_F(LauncherTest, LaunchesTheApplicationBesideItAndStaysUntilTheNotificationForTheApplication) {
    QProcess& process = startLauncher();
    // Waits for "claimed" rather than "started": the bus name is owned only from then on, and the
    // second launcher below relies on finding it.
    ASSERT_TRUE(waitUntil([&] { return count("claimed") == 1; })) << records().size();
    EXPECT_TRUE(bus.hasOwner(kApplication));

    // Notifications for others, without an object, with an object of another type, or of another
    // name: the launcher keeps running.
    notify({});
    notify({QStringLiteral("com.talvion.macos.other")});
    notify({QVariant(42)});
    notify({QStringLiteral("")});
    notify({QStringLiteral("com.talvion.macos.orbis.extra")});
    notify({QString(kApplication)}, QStringLiteral("TalvionOrbis.SomethingElse"));
    notify({QString(kApplication)}, AppDelegate::kTerminateNotification, QStringLiteral("Other"));
    EXPECT_EQ(process.state(), QProcess::Running);

    // A second launcher sees the running application and ends without launching it again; a
    // second start of the application itself gives way and calls the first one forward.
    QProcess& second = startLauncher();
    ASSERT_TRUE(second.waitForFinished());
    EXPECT_EQ(second.exitCode(), 0);
    QProcess secondApplication;
    secondApplication.setProcessEnvironment(environment());
    secondApplication.start(QString::fromStdString(application.string()), {});
    ASSERT_TRUE(secondApplication.waitForFinished());
    EXPECT_EQ(secondApplication.exitCode(), 0);
    // The first copy writes "started", "claimed" and "activated"; the one started by hand writes
    // "started" and "gave way". The second launcher adds nothing.
    EXPECT_EQ(count("gave way"), 1u);
    EXPECT_EQ(count("activated"), 1u);
    EXPECT_EQ(count("claimed"), 1u);
    // Checked again because the second launcher's end must not take the first one with it.
    EXPECT_EQ(process.state(), QProcess::Running);

    notify({QString(kApplication)});
    ASSERT_TRUE(process.waitForFinished());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(count("started"), 2u) << "the launched application and the one started by hand";
}

TEST_F(LauncherTest, AnApplicationThatCannotStartEndsItAtOnce) {
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "not executable" : "missing");
        fs::remove(application);
        if (present) std::ofstream(application) << "#!/bin/sh\nexit 0\n";  // mode 0600: cannot run
        QProcess& process = startLauncher();
        ASSERT_TRUE(process.waitForFinished());
        // Status 1 is returned before the event loop starts, so no notification is needed to end
        // this launcher.
        EXPECT_EQ(process.exitCode(), 1);
    }
    EXPECT_TRUE(records().empty());
    EXPECT_FALSE(bus.hasOwner(kApplication));
}

TEST_F(LauncherTest, OnlyTheNotificationCarryingTheApplicationsIdentifierEndsIt) {
    InheritedEnvironment inherited(environment());
    // A connection apart from `sender`, so the signals travel over the bus as they would from
    // another process.
    QDBusConnection own = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("delegate"));
    std::vector<int> quits;
    {
        AppDelegate delegate(ORBIS_LAUNCHER_IDENTIFIER, QString::fromStdString(launcher.string()), own,
                             [&](int status) { quits.push_back(status); });
        ASSERT_EQ(delegate.applicationDidFinishLaunching(), std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return count("claimed") == 1; }));

        notify({});
        notify({QVariant(42)});
        // The right text in the wrong type: as a string it would compare equal, so only the type
        // check turns it away.
        notify({QVariant(QByteArray(kApplication))});
        // The identifier counts only as the first argument.
        notify({QStringLiteral("com.talvion.macos.other"), QString(kApplication)});
        notify({QString(kApplication), QVariant(7)});  // the object first; further arguments do not matter
        // The bus keeps one sender's signals in order, so by the first quit the four before it
        // have been handled. Had one been accepted, the recorded quits would outnumber the two
        // expected.
        ASSERT_TRUE(waitUntil([&] { return !quits.empty(); }));
        notify({QString(kApplication)});
        ASSERT_TRUE(waitUntil([&] { return quits.size() == 2; }));
        EXPECT_EQ(quits, (std::vector<int>{0, 0}));

        // Called directly with something that is no notification at all.
        delegate.terminate(QDBusMessage());
        delegate.terminate(QDBusMessage::createError(QStringLiteral("x.y"), QStringLiteral("z")));
        EXPECT_EQ(quits.size(), 2u);
    }
    // Closed by name only after the inner scope has destroyed the delegate that listened on it.
    QDBusConnection::disconnectFromBus(QStringLiteral("delegate"));
    EXPECT_EQ(count("started"), 1u);
}

// As a new member would meet it: launch at login switched on from the install tree, then the
// desktop starting the autostart entry (through GLib, as GNOME's session does) at two logins.
TEST_F(LauncherTest, TheAutostartEntryStartsTheApplicationOnceAcrossTwoLogins) {
    platform::testing::TemporaryHome home;
    platform::loginitem::XdgLoginItems loginItems(folder, application);
    ASSERT_TRUE(loginItems.setEnabled(ORBIS_LAUNCHER_IDENTIFIER, true));
    const auto entry = platform::loginitem::XdgLoginItems::autostartEntry(ORBIS_LAUNCHER_IDENTIFIER);
    ASSERT_TRUE(entry && fs::exists(*entry));

    const fs::path realLauncher = fs::canonical(launcher);
    // Launchers started by the desktop are not children held in `launchers`, so they are counted
    // through their exe links. "/proc/self" leads to the test program and does not count twice.
    const auto runningLaunchers = [&] {
        std::size_t n = 0;
        for (const auto& process : fs::directory_iterator("/proc")) {
            std::error_code ec;
            n += fs::read_symlink(process.path() / "exe", ec) == realLauncher;
        }
        return n;
    };
    const auto login = [&] {
        QProcess desktop;
        desktop.setProcessEnvironment(environment());
        desktop.setProcessChannelMode(QProcess::ForwardedChannels);
        desktop.start(QStringLiteral("gio"), {QStringLiteral("launch"), QString::fromStdString(entry->string())});
        ASSERT_TRUE(desktop.waitForFinished());
        ASSERT_EQ(desktop.exitCode(), 0);
    };

    login();
    // The second login may come only once the name is owned; before that its launcher would find
    // no running application and start another.
    ASSERT_TRUE(waitUntil([&] { return count("claimed") == 1; }));
    EXPECT_EQ(runningLaunchers(), 1u) << "the launcher stays";
    login();  // gio has started the second launcher once it returns
    ASSERT_TRUE(waitUntil([&] { return runningLaunchers() == 1; }));
    EXPECT_EQ(count("started"), 1u);

    notify({QString(kApplication)});
    ASSERT_TRUE(waitUntil([&] { return runningLaunchers() == 0; }));
}

}  // namespace
}  // namespace orbis::launcher
