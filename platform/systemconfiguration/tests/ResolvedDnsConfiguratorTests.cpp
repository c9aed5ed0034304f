// ResolvedDnsConfigurator against a stand-in for systemd-resolved's manager object on a private
// D-Bus daemon: the stand-in records each method call and its arguments and answers as told.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QThread>

#include <arpa/inet.h>
#include <net/if.h>
#include <mutex>

#include "systemconfiguration/ResolvedDnsConfigurator.h"

using namespace platform::systemconfiguration;

namespace {

// Answers on its own thread while the test reads the record from another, so the list of calls is
// only touched under the mutex.
class FakeResolved final : public QDBusVirtualObject {
  public:
    struct Call {
        std::string method;
        int link = 0;
        std::vector<std::string> values;  // addresses as text, domains as "name/routing", or booleans
    };

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        Call call{message.member().toStdString(), 0, {}};
        const auto args = message.arguments();
        if (!args.isEmpty()) call.link = args[0].toInt();
        if (call.method == "SetLinkDNS" && args.size() == 2) {
            // A structured argument arrives still packed and has to be read in wire order: an
            // array of (address family, raw address bytes).
            const QDBusArgument arg = args[1].value<QDBusArgument>();
            arg.beginArray();
            while (!arg.atEnd()) {
                int family = 0;
                QByteArray bytes;
                arg.beginStructure();
                arg >> family >> bytes;
                arg.endStructure();
                // Large enough for both families, and zeroed so that a failed conversion leaves an
                // empty text instead of stray bytes.
                char text[INET6_ADDRSTRLEN] = {};
                ::inet_ntop(family, bytes.constData(), text, sizeof text);
                call.values.push_back(text);
            }
            arg.endArray();
        } else if (call.method == "SetLinkDomains" && args.size() == 2) {
            const QDBusArgument arg = args[1].value<QDBusArgument>();
            arg.beginArray();
            while (!arg.atEnd()) {
                QString domain;
                bool routing = false;
                arg.beginStructure();
                arg >> domain >> routing;
                arg.endStructure();
                // The domain "." with the flag set becomes "./routing"; "corp.example" without it
                // stays as it is.
                call.values.push_back(domain.toStdString() + (routing ? "/routing" : ""));
            }
            arg.endArray();
        } else if (call.method == "SetLinkDefaultRoute" && args.size() == 2) {
            call.values.push_back(args[1].toBool() ? "true" : "false");
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the reply goes out, so a caller that has its answer finds the call
        // already in the list. Refused calls are recorded too.
        calls_.push_back(call);
        if (call.method == failing) {
            connection.send(
                message.createErrorReply("org.freedesktop.resolve1.LinkBusy", "refused by the test"));
        } else {
            connection.send(message.createReply());
        }
        // True tells QtDBus that the message was dealt with; otherwise it would send an error
        // reply of its own.
        return true;
    }

    std::vector<Call> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Must not hold the mutex itself: calls() takes it, and it is not recursive. The loop runs
    // over a copy.
    std::vector<std::string> methods() {
        std::vector<std::string> m;
        for (const auto& c : calls()) m.push_back(c.method);
        return m;
    }
    // Name of the method that is answered with an error.
    std::string failing;

  private:
    std::mutex mutex_;
    std::vector<Call> calls_;
};

class ResolvedDnsConfiguratorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!daemon_.waitForStarted(10000)) GTEST_SKIP() << "dbus-daemon is not available";
        // Loops until a whole line is there; a timeout or a daemon that exits ends the loop too,
        // and the empty address then fails the assertion below.
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(10000)) {
        }
        address_ = daemon_.readLine().trimmed().toStdString();
        ASSERT_FALSE(address_.empty());

        fake_.moveToThread(&thread_);
        thread_.start();
        bus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(address_), QStringLiteral("fake-resolved")));
        ASSERT_TRUE(bus_->isConnected());
        ASSERT_TRUE(bus_->registerService("org.freedesktop.resolve1"));
        ASSERT_TRUE(bus_->registerVirtualObject("/org/freedesktop/resolve1", &fake_));
    }
    // Also runs after a skipped or failed SetUp(), when there may be no bus connection. The object
    // is unregistered before its thread stops, and the daemon goes last.
    void TearDown() override {
        if (bus_) {
            bus_->unregisterObject("/org/freedesktop/resolve1");
            bus_.reset();
            QDBusConnection::disconnectFromBus(QStringLiteral("fake-resolved"));
            // Qt keeps connections by name and hands back an existing one, so a name left open
            // would tie the next test to this test's dead daemon.
            QDBusConnection::disconnectFromBus(QStringLiteral("orbis-resolved"));
        }
        thread_.quit();
        thread_.wait();
        daemon_.kill();
        daemon_.waitForFinished();
    }
    ResolvedDnsConfigurator configurator(const std::string& link) {
        return ResolvedDnsConfigurator(link, FileSystemRoot("/"), address_);
    }

    QProcess daemon_;
    QThread thread_;
    FakeResolved fake_;
    std::unique_ptr<QDBusConnection> bus_;
    std::string address_;
    const std::string owner_ = "com.talvion.macos.orbis.ovpnDnsManager";
};

}  // namespace

TEST_F(ResolvedDnsConfiguratorTest, PutsTheServersOnTheTunnelLinkAndRevertsIt) {
    const int lo = static_cast<int>(::if_nametoindex("lo"));
    std::string error;
    auto up = configurator("lo");
    // Taken before the override is applied; it is all that the later clear gets to know about the
    // link.
    const Dictionary kept = up.keepForOverride(owner_, nullptr);
    ASSERT_TRUE(up.applyOverride(owner_, {{"10.8.0.1", "fd00::1"}, {"corp.example"}, std::nullopt}, error))
        << error;
    auto calls = fake_.calls();
    ASSERT_EQ(fake_.methods(),
              (std::vector<std::string>{"SetLinkDNS", "SetLinkDomains", "SetLinkDefaultRoute"}));
    for (const auto& c : calls) EXPECT_EQ(c.link, lo);
    EXPECT_EQ(calls[0].values, (std::vector<std::string>{"10.8.0.1", "fd00::1"}));
    // The search domain comes first, then the root domain marked as routing only, which directs
    // lookups of all other names to this link.
    EXPECT_EQ(calls[1].values, (std::vector<std::string>{"corp.example", "./routing"}));
    EXPECT_EQ(calls[2].values, (std::vector<std::string>{"true"}));

    // The down script may not know the link any more: what was kept says which one.
    auto down = configurator("");
    // Dumping and parsing puts the kept state through text, as storing it between two processes
    // would.
    ASSERT_TRUE(down.clearOverride(owner_, Dictionary::parse(kept.dump()), error)) << error;
    ASSERT_EQ(fake_.calls().size(), 4u);
    EXPECT_EQ(fake_.calls()[3].method, "RevertLink");
    EXPECT_EQ(fake_.calls()[3].link, lo);
    // No link on record, or one that is no interface name, counts as nothing to revert: the call
    // succeeds and sends no message.
    for (const Dictionary& nothing : {Dictionary(), Dictionary{{"link", "../lo"}}}) {
        ASSERT_TRUE(down.clearOverride(owner_, nothing, error)) << error;
    }
    EXPECT_EQ(fake_.calls().size(), 4u);  // nothing usable on record
}

TEST_F(ResolvedDnsConfiguratorTest, FailuresAreReportedAndUndone) {
    std::string error;
    // The second of three calls fails, so the servers are already set: the link must be reverted,
    // and SetLinkDefaultRoute must not be sent.
    fake_.failing = "SetLinkDomains";
    auto up = configurator("lo");
    EXPECT_FALSE(up.applyOverride(owner_, {{"10.8.0.1"}, {}, std::nullopt}, error));
    EXPECT_NE(error.find("LinkBusy"), std::string::npos) << error;
    EXPECT_EQ(fake_.methods(), (std::vector<std::string>{"SetLinkDNS", "SetLinkDomains", "RevertLink"}));

    const size_t before = fake_.calls().size();
    // An empty name, an interface that does not exist and a name with a path in it are each
    // refused before any message is sent, which the unchanged count shows.
    for (const char* link : {"", "orbis-none0", "../lo"}) {
        SCOPED_TRACE(link);
        EXPECT_FALSE(configurator(link).applyOverride(owner_, {{"10.8.0.1"}, {}, std::nullopt}, error));
    }
    EXPECT_EQ(fake_.calls().size(), before);
}
