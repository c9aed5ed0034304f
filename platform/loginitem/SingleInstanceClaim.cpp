/*
 * Decides which process is the running copy by owning a name on the session bus, and lets later
 * starts reach that process. The constructor opens a bus connection under a name of its own, and
 * the other methods find it again by that name. claim() exports the object and then requests the
 * name, taking the object back when the request fails. outcome_ records the result, makes a claim
 * already won a no-op, and tells the destructor whether there is something to release. A copy that
 * lost calls activateRunningCopy(), which arrives at the owner as Adaptor::Activate().
 */
#include "loginitem/SingleInstanceClaim.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>

#include <atomic>

#include "diagnostics/Diagnostics.h"

namespace platform::loginitem {

namespace {
void note(diagnostics::Severity severity, const std::string& text) {
    diagnostics::report(severity, "[Single instance] " + text);
}
}  // namespace

// The exported object. QtDBus calls its slots by name, hence a QObject; it runs the handler on
// the thread that made it.
class SingleInstanceClaim::Adaptor final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.talvion.macos.orbis.Application")

public:
    // Refers to the claim's own handler_, so a handler set after claim() takes effect as well. The
    // claim declares handler_ before adaptor_, hence the adaptor is destroyed first and the
    // reference stays valid.
    explicit Adaptor(std::function<void()>& handler) : handler_(handler) {}

public Q_SLOTS:
    Q_SCRIPTABLE void Activate() {
        // Without a handler the call is still answered, and the caller sees a success.
        if (handler_) handler_();
    }

private:
    std::function<void()>& handler_;
};

SingleInstanceClaim::SingleInstanceClaim(std::string name, std::string busAddress)
    : name_(std::move(name)), busAddress_(std::move(busAddress)) {
    // Qt shares connections of equal name. With a distinct name each, two claims in one process
    // are two separate clients of the bus and can compete for the name.
    static std::atomic<int> counter{0};
    connectionName_ = "orbis-single-instance-" + std::to_string(++counter);
    // Qt keeps the connection in its registry, so the local handle may go. A failure is not
    // reported here; claim() finds the connection closed and returns noBus.
    QDBusConnection bus = busAddress_.empty()
                              ? QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                              QString::fromStdString(connectionName_))
                              : QDBusConnection::connectToBus(QString::fromStdString(busAddress_),
                                                              QString::fromStdString(connectionName_));
    (void)bus;
}

SingleInstanceClaim::~SingleInstanceClaim() {
    QDBusConnection bus(QString::fromStdString(connectionName_));
    // In the other outcomes nothing is left registered, but the connection must be closed by name
    // in every case, since Qt would keep it open.
    if (outcome_ == Outcome::claimed && bus.isConnected()) {
        bus.unregisterObject(QString::fromLatin1(kObjectPath));
        bus.unregisterService(QString::fromStdString(name_));
    }
    QDBusConnection::disconnectFromBus(QString::fromStdString(connectionName_));
}

void SingleInstanceClaim::setActivationHandler(std::function<void()> handler) { handler_ = std::move(handler); }

SingleInstanceClaim::Outcome SingleInstanceClaim::claim() {
    // Only a won claim is final; after another outcome a further call tries again over the same
    // connection.
    if (outcome_ == Outcome::claimed) return outcome_;
    QDBusConnection bus(QString::fromStdString(connectionName_));
    if (!bus.isConnected() || bus.interface() == nullptr) {
        note(diagnostics::Severity::info, "No session bus: " + bus.lastError().message().toStdString());
        return outcome_ = Outcome::noBus;
    }
    // The object first, so that a start that sees the name can already reach it.
    if (!adaptor_) {
        adaptor_ = std::make_unique<Adaptor>(handler_);
        bus.registerObject(QString::fromLatin1(kObjectPath), adaptor_.get(), QDBusConnection::ExportScriptableSlots);
    }
    // A valid reply other than ServiceRegistered means the name has an owner; an invalid one means
    // that the request itself failed, which counts as noBus.
    const auto reply = bus.interface()->registerService(QString::fromStdString(name_),
                                                         QDBusConnectionInterface::DontQueueService,
                                                         QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) return outcome_ = Outcome::claimed;
    // The losing process must not go on exporting the object, and with adaptor_ empty a later
    // claim() exports it afresh.
    bus.unregisterObject(QString::fromLatin1(kObjectPath));
    adaptor_.reset();
    if (!reply.isValid()) {
        note(diagnostics::Severity::warning, "Cannot claim " + name_ + ": " + reply.error().message().toStdString());
        return outcome_ = Outcome::noBus;
    }
    return outcome_ = Outcome::heldByAnother;
}

// Needs the connection only, not an earlier claim().
bool SingleInstanceClaim::activateRunningCopy() {
    QDBusConnection bus(QString::fromStdString(connectionName_));
    if (!bus.isConnected()) return false;
    // kInterface has to match the "D-Bus Interface" text on Adaptor, or the owner does not
    // recognise the call.
    auto call = QDBusMessage::createMethodCall(QString::fromStdString(name_), QString::fromLatin1(kObjectPath),
                                               QString::fromLatin1(kInterface), QStringLiteral("Activate"));
    // Turns the event loop while waiting, so that a copy in this same process (tests) can answer.
    const QDBusMessage answer = bus.call(call, QDBus::BlockWithGui);
    // An error, such as a name without an owner, or a time-out comes back as another message type
    // and gives false.
    return answer.type() == QDBusMessage::ReplyMessage;
}

}  // namespace platform::loginitem

#include "SingleInstanceClaim.moc"
