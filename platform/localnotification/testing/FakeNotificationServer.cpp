/*
 * Runs a private bus daemon and answers notification calls on it from inside the test process. The
 * constructor starts the daemon, reads its address and opens two connections: one exports Object
 * and owns the service name, the other serves only to send signals from a foreign sender. Incoming
 * calls arrive as slots of Object, which records them and lets answerNormally() decide whether a
 * result, an error or nothing goes back. Tests read the records through the accessors and trigger
 * signals with invokeAction().
 */
#include "localnotification/testing/FakeNotificationServer.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <stdexcept>

namespace platform::localnotification::testing {

class FakeNotificationServer::Object : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    std::vector<std::string> capabilities;
    Answer answer = Answer::normally;
    std::vector<Call> calls;
    int capabilityRequests = 0;
    std::uint32_t lastId = 0;
    QProcess daemon;
    QString serverName;
    QString impostorName;

public slots:
    // Exported slots become D-Bus methods under their C++ names. The trailing QDBusMessage
    // parameter is not part of the D-Bus signature; QtDBus fills it with the incoming call.
    QStringList GetCapabilities(const QDBusMessage& message) {
        // Counted before the answer mode is looked at, so refused and unanswered requests count
        // too.
        ++capabilityRequests;
        if (!answerNormally(message)) return {};
        QStringList list;
        for (const auto& capability : capabilities) list << QString::fromStdString(capability);
        return list;
    }

    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout,
                const QDBusMessage& message) {
        Call call;
        call.appName = appName.toStdString();
        call.replacesId = replacesId;
        call.appIcon = appIcon.toStdString();
        call.summary = summary.toStdString();
        call.body = body.toStdString();
        for (const auto& action : actions) call.actions.push_back(action.toStdString());
        for (auto it = hints.begin(); it != hints.end(); ++it) {
            // Hints arrive as variants of differing types. Those that are not strings are left out
            // of the record, not converted.
            if (it.value().metaType() == QMetaType::fromType<QString>()) call.hints[it.key().toStdString()] = it.value().toString().toStdString();
        }
        call.expireTimeout = expireTimeout;
        const bool answers = answerNormally(message);
        // A replacement keeps its id and does not advance the counter: new, replace 1, new answers
        // 1, 1, 2. Calls without a normal answer use up no id.
        if (answers) call.id = replacesId != 0 ? replacesId : ++lastId;
        // Stored after the id is settled, because the record is a copy. Refused and unanswered
        // calls are stored as well, with id 0.
        calls.push_back(call);
        return answers ? call.id : 0;
    }

    void GetServerInformation(QString& name, QString& vendor, QString& version, QString& specVersion) {
        name = QStringLiteral("fake");
        vendor = QStringLiteral("tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
    }

private:
    // False when the reply is an error or withheld.
    bool answerNormally(const QDBusMessage& message) {
        if (answer == Answer::normally) return true;
        // Stops QtDBus from sending the slot's return value as the reply, so the placeholder
        // values returned by the slots never reach the caller. In the never mode nothing else is
        // sent, and the caller runs into its own timeout.
        message.setDelayedReply(true);
        if (answer == Answer::withErrors) {
            // The error goes out on the connection that received the call, since the caller
            // expects the reply from that sender.
            QDBusConnection(serverName).send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                                      QStringLiteral("the server refuses")));
        }
        return false;
    }
};

FakeNotificationServer::FakeNotificationServer(std::vector<std::string> capabilities, Answer answer, bool ownName)
    : object_(std::make_unique<Object>()) {
    static std::atomic<int> counter{0};
    // Makes the connection names unique within the process, so several fakes can exist side by
    // side.
    const int n = ++counter;
    object_->capabilities = std::move(capabilities);
    object_->answer = answer;
    auto& daemon = object_->daemon;
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted(10000)) throw std::runtime_error("cannot start dbus-daemon");
    // Output may arrive in pieces, so this waits for a complete line. It stops when nothing comes
    // for ten seconds or the daemon exits; the address is then checked for being empty.
    while (!daemon.canReadLine() && daemon.waitForReadyRead(10000)) {
    }
    address_ = daemon.readLine().trimmed().toStdString();
    if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");

    object_->serverName = QStringLiteral("fake-notifications-%1").arg(n);
    object_->impostorName = QStringLiteral("fake-notifications-impostor-%1").arg(n);
    auto server = QDBusConnection::connectToBus(QString::fromStdString(address_), object_->serverName);
    // A second connection has its own unique bus name and does not own the service name, so
    // receivers can tell its signals from the server's.
    auto impostor = QDBusConnection::connectToBus(QString::fromStdString(address_), object_->impostorName);
    if (!server.isConnected() || !impostor.isConnected()) throw std::runtime_error("cannot connect to the private bus");
    if (ownName) {
        // The object is exported before the name is taken, so a client that sees the name on the
        // bus also finds the object behind it.
        if (!server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), object_.get(),
                                   QDBusConnection::ExportAllSlots))
            throw std::runtime_error("cannot export the notification server");
        if (!server.registerService(QStringLiteral("org.freedesktop.Notifications")))
            throw std::runtime_error("cannot own org.freedesktop.Notifications");
    }
}

FakeNotificationServer::~FakeNotificationServer() {
    // Both connections are closed by name while the daemon still runs. Waiting after the kill
    // keeps the process from outliving the fixture.
    QDBusConnection::disconnectFromBus(object_->serverName);
    QDBusConnection::disconnectFromBus(object_->impostorName);
    object_->daemon.kill();
    object_->daemon.waitForFinished();
}

const std::vector<FakeNotificationServer::Call>& FakeNotificationServer::calls() const { return object_->calls; }

int FakeNotificationServer::capabilityRequests() const { return object_->capabilityRequests; }

void FakeNotificationServer::invokeAction(std::uint32_t id, const std::string& key, bool asImpostor) {
    auto message = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                              QStringLiteral("org.freedesktop.Notifications"),
                                              QStringLiteral("ActionInvoked"));
    message << static_cast<uint>(id) << QString::fromStdString(key);
    QDBusConnection bus(asImpostor ? object_->impostorName : object_->serverName);
    if (!bus.send(message)) throw std::runtime_error("cannot send ActionInvoked");
    // send() only queues the signal. This blocking query follows it on the same connection, and
    // the bus handles a connection's messages in order, so once it is answered the daemon has
    // processed the signal. The receiver still needs its event loop to see it.
    if (!bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")).isValid())
        throw std::runtime_error("the private bus does not answer");
}

}  // namespace platform::localnotification::testing

#include "FakeNotificationServer.moc"
