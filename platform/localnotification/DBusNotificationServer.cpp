/*
 * Talks to the desktop notification service over D-Bus without blocking on its answers. The public
 * methods build a message and pass it to Receiver::call(), which sends it and later runs a
 * callback that turns the reply into a value or an error text. Signals take the opposite path:
 * QtDBus calls the actionInvoked slot, which forwards to the stored handler. The Receiver is the
 * context of both the replies and the signal connection, so destroying it ends all deliveries.
 */
#include "localnotification/NotificationServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <atomic>

namespace platform::localnotification {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QString q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
}  // namespace

// Owns the connection and receives the server's signals; QtDBus calls receivers by slot name.
class DBusNotificationServer::Receiver : public QObject {
    Q_OBJECT
public:
    Receiver(const std::string& busAddress, int timeoutMs) : timeoutMs_(timeoutMs) {
        if (busAddress.empty()) {
            bus_ = QDBusConnection::sessionBus();
        } else {
            static std::atomic<int> counter{0};
            // QtDBus keeps connections in a registry by name, and a name already in use would
            // return the existing connection. The counter gives each private connection its own:
            // orbis-notifications-1, then -2.
            connectionName_ = QStringLiteral("orbis-notifications-%1").arg(++counter);
            bus_ = QDBusConnection::connectToBus(q(busAddress), connectionName_);
        }
        if (bus_.isConnected()) {
            // The slot is found by its text signature at run time, so renaming actionInvoked or
            // changing its parameters breaks this connection without a compile error. The same
            // text is needed in the destructor.
            bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                         SLOT(actionInvoked(uint, QString)));
        }
    }
    ~Receiver() override {
        if (bus_.isConnected()) {
            bus_.disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                            SLOT(actionInvoked(uint, QString)));
        }
        // Only a connection opened by name here is closed. The session bus is shared by the whole
        // process and leaves connectionName_ empty.
        if (!connectionName_.isEmpty()) QDBusConnection::disconnectFromBus(connectionName_);
    }

    // Sends `message`; `done` gets the reply on this object's thread, unless the object is gone.
    void call(const QDBusMessage& message, std::function<void(const QDBusMessage&)> done) {
        if (!bus_.isConnected()) {
            const QString error = bus_.lastError().isValid() ? bus_.lastError().message()
                                                             : QStringLiteral("no D-Bus connection");
            // The failure is queued instead of calling done directly, so handlers run after call()
            // has returned, just as with a real reply. Using this as the context drops the queued
            // call if the receiver is destroyed first.
            QMetaObject::invokeMethod(
                this, [done, error] { done(QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.NoServer"), error)); },
                Qt::QueuedConnection);
            return;
        }
        // The watcher is a child of the receiver and is deleted with it, so a reply still pending
        // then reaches no callback.
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, timeoutMs_), this);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                         [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                             // The watcher is emitting the signal being handled, so it must not be
                             // deleted at once. Deferred deletion also keeps it valid for the
                             // reply() call below.
                             finished->deleteLater();
                             done(finished->reply());
                         });
    }

    ActionHandler actionHandler;

public slots:
    void actionInvoked(uint id, const QString& actionKey) {
        // Signals that arrive while no handler is set are dropped, not kept for later.
        if (actionHandler) actionHandler(id, actionKey.toStdString());
    }

private:
    int timeoutMs_;
    QString connectionName_;
    // QDBusConnection has no default constructor, so an unconnected placeholder stands here until
    // the constructor body assigns the real connection.
    QDBusConnection bus_{QString()};
};

DBusNotificationServer::DBusNotificationServer(const std::string& busAddress, std::chrono::milliseconds timeout)
    : receiver_(std::make_unique<Receiver>(busAddress, static_cast<int>(timeout.count()))) {}

DBusNotificationServer::~DBusNotificationServer() = default;

void DBusNotificationServer::getCapabilities(CapabilitiesHandler handler) {
    auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    receiver_->call(message, [handler = std::move(handler)](const QDBusMessage& reply) {
        if (!handler) return;
        if (reply.type() != QDBusMessage::ReplyMessage) {
            handler(std::nullopt, reply.errorMessage().toStdString());
            return;
        }
        // The signature is checked as well because QVariant also converts a single string to a
        // string list. A reply of type "s" would pass canConvert but is refused here.
        if (reply.arguments().size() != 1 || !reply.arguments().front().canConvert<QStringList>() ||
            reply.signature() != QStringLiteral("as")) {
            handler(std::nullopt, "unexpected answer of signature \"" + reply.signature().toStdString() + "\"");
            return;
        }
        std::vector<std::string> capabilities;
        for (const auto& capability : reply.arguments().front().toStringList()) capabilities.push_back(capability.toStdString());
        handler(std::move(capabilities), {});
    });
}

void DBusNotificationServer::notify(const NotificationRequest& request, NotifyHandler handler) {
    QStringList actions;
    // The protocol takes actions as one flat list of alternating keys and titles: (default, Open)
    // and (later, Snooze) become default, Open, later, Snooze.
    for (const auto& [key, title] : request.actions) actions << q(key) << q(title);
    QVariantMap hints;
    for (const auto& [key, value] : request.hints) hints.insert(q(key), q(value));
    auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The argument types determine the D-Bus signature the server matches against: the casts yield
    // "u" for the id and "i" for the timeout, and the QVariantMap becomes "a{sv}". The order is
    // fixed by the protocol.
    message << q(request.appName) << static_cast<uint>(request.replacesId) << q(request.appIcon) << q(request.summary)
            << q(request.body) << actions << hints << static_cast<int>(request.expireTimeout);
    receiver_->call(message, [handler = std::move(handler)](const QDBusMessage& reply) {
        if (!handler) return;
        if (reply.type() != QDBusMessage::ReplyMessage) {
            handler(std::nullopt, reply.errorMessage().toStdString());
            return;
        }
        // Signature "u" means exactly one unsigned argument, so front() below has an element to
        // read.
        if (reply.signature() != QStringLiteral("u")) {
            handler(std::nullopt, "unexpected answer of signature \"" + reply.signature().toStdString() + "\"");
            return;
        }
        handler(reply.arguments().front().toUInt(), {});
    });
}

// Replaces the previous handler; an empty one turns forwarding off.
void DBusNotificationServer::setActionHandler(ActionHandler handler) { receiver_->actionHandler = std::move(handler); }

std::string escapeMarkup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Each input character is handled once, so the ampersands written to out are not escaped
    // again. Text that already contains entities does get a second escaping. "a&b" grows from 3 to
    // 7 characters, and UTF-8 multibyte sequences pass through unchanged.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace platform::localnotification

#include "DBusNotificationServer.moc"
