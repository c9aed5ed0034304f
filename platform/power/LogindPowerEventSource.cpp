/*
 * Turns logind's two Prepare signals into power notices for the registered handlers. The first
 * addHandler() or isWatching() goes through receiver(), which builds the Receiver; its constructor
 * connects to the bus, checks that logind is there and subscribes. From then on each signal
 * reaches a slot, is checked by onlyBoolean() and goes to the shared handler list. A Receiver that
 * could not subscribe is kept, so the bus is not tried again.
 */
#include "power/LogindPowerEventSource.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>

#include <atomic>
#include <optional>

#include "diagnostics/Diagnostics.h"

namespace platform::power {

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");

void report(diagnostics::Severity severity, const QString& text) {
    diagnostics::report(severity, "[Power] " + text.toStdString());
}

// The one Boolean argument of logind's Prepare… signals; none when the signal carries anything else.
std::optional<bool> onlyBoolean(const QDBusMessage& message) {
    // The signature is tested before toBool() because QVariant converts freely: the integer 1 or
    // the text "yes" would otherwise count as true.
    if (message.signature() != QLatin1String("b") || message.arguments().size() != 1) return std::nullopt;
    return message.arguments().first().toBool();
}
}  // namespace

// Receives the bus's signals on the thread that made it. QtDBus calls slots by name, hence a QObject.
class LogindPowerEventSource::Receiver final : public QObject {
    Q_OBJECT

public:
    Receiver(const PowerEventHandlers& handlers, const std::string& busAddress) : handlers_(handlers) {
        // QtDBus connection names are shared by the whole process, and connecting under a name in
        // use returns the existing connection. The counter gives each Receiver its own:
        // orbis-power-1, orbis-power-2.
        static std::atomic<int> counter{0};
        if (busAddress.empty()) {
            // The system bus connection is shared with the rest of the process, so
            // `connectionName_` stays empty and the destructor does not close it.
            bus_ = QDBusConnection::systemBus();
        } else {
            connectionName_ = QStringLiteral("orbis-power-%1").arg(++counter);
            bus_ = QDBusConnection::connectToBus(QString::fromStdString(busAddress), connectionName_);
        }
        if (!bus_.isConnected()) {
            report(diagnostics::Severity::info,
                   QStringLiteral("No system bus, so no sleep, wake or power-off notices: ") + bus_.lastError().message());
            return;
        }
        auto* interface = bus_.interface();
        // A failed reply yields false from value(), so a bus that does not answer is treated like
        // one without logind.
        if (interface == nullptr || !interface->isServiceRegistered(kService).value()) {
            report(diagnostics::Severity::info,
                   QStringLiteral("logind is not on the system bus, so no sleep, wake or power-off notices"));
            return;
        }
        // With the service name given, QtDBus delivers only signals whose sender owns that name.
        const bool sleep = bus_.connect(kService, kPath, kInterface, QStringLiteral("PrepareForSleep"), this,
                                        SLOT(prepareForSleep(QDBusMessage)));
        const bool shutdown = bus_.connect(kService, kPath, kInterface, QStringLiteral("PrepareForShutdown"), this,
                                           SLOT(prepareForShutdown(QDBusMessage)));
        if (!sleep || !shutdown) {
            report(diagnostics::Severity::warning,
                   QStringLiteral("Cannot watch logind's signals, so no sleep, wake or power-off notices: ") +
                       bus_.lastError().message());
            return;
        }
        // Set last, once both subscriptions stand; the destructor undoes them only in that case.
        watching_ = true;
    }

    ~Receiver() override {
        if (watching_) {
            bus_.disconnect(kService, kPath, kInterface, QStringLiteral("PrepareForSleep"), this,
                            SLOT(prepareForSleep(QDBusMessage)));
            bus_.disconnect(kService, kPath, kInterface, QStringLiteral("PrepareForShutdown"), this,
                            SLOT(prepareForShutdown(QDBusMessage)));
        }
        // This gives up the name; the connection itself closes when the last object using it,
        // `bus_`, is destroyed.
        if (!connectionName_.isEmpty()) QDBusConnection::disconnectFromBus(connectionName_);
    }

    bool watching() const { return watching_; }

private slots:
    // The slot takes the whole message, so QtDBus calls it for any argument types. With a bool
    // parameter, malformed signals would not arrive here and could not be reported.
    void prepareForSleep(const QDBusMessage& message) {
        const auto start = onlyBoolean(message);
        if (!start) return dropped(message);
        handlers_.deliver(*start ? PowerEvent::willSleep : PowerEvent::didWake);
    }

    void prepareForShutdown(const QDBusMessage& message) {
        const auto start = onlyBoolean(message);
        if (!start) return dropped(message);
        // A well-formed false is passed over silently, without a diagnostics line.
        if (*start) handlers_.deliver(PowerEvent::willPowerOff);
    }

private:
    void dropped(const QDBusMessage& message) {
        report(diagnostics::Severity::warning, QStringLiteral("Ignoring %1 with arguments of type \"%2\"")
                                                   .arg(message.member(), message.signature()));
    }

    // Refers to the source's own list, which is declared before `receiver_` and so outlives the
    // Receiver.
    const PowerEventHandlers& handlers_;
    QDBusConnection bus_{QString()};
    QString connectionName_;
    bool watching_ = false;
};

LogindPowerEventSource::LogindPowerEventSource(const std::string& busAddress) : busAddress_(busAddress) {}

// Defaulted here, where Receiver is complete; unique_ptr could not delete it from the header.
LogindPowerEventSource::~LogindPowerEventSource() = default;

LogindPowerEventSource::Receiver& LogindPowerEventSource::receiver() const {
    // There is no lock here, so first calls from two threads must not overlap.
    if (!receiver_) receiver_ = std::make_unique<Receiver>(handlers_, busAddress_);
    return *receiver_;
}

PowerEventSource::HandlerId LogindPowerEventSource::addHandler(Handler handler) {
    // Connects if needed. The handler is added and gets an id even when the bus cannot be watched.
    receiver();
    return handlers_.add(std::move(handler));
}

void LogindPowerEventSource::removeHandler(HandlerId id) { handlers_.remove(id); }

bool LogindPowerEventSource::isWatching() const { return receiver().watching(); }

}  // namespace platform::power

#include "LogindPowerEventSource.moc"
