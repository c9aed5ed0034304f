/*
 * Start-up is one pass: the application's identifier is derived from the launcher's own and looked
 * up on the session bus, and if nobody owns it, the terminate signal is subscribed to and the
 * application started. The derived identifier stays in a member because terminate() compares later
 * signals with it. A returned status ends the launcher before its event loop runs; quit_ serves
 * the end that comes from within the loop.
 */
#include "AppDelegate.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>
#include <QStringList>

namespace orbis::launcher {

AppDelegate::AppDelegate(QString ownIdentifier, QString ownExecutable, QDBusConnection bus, Quit quit)
    : ownIdentifier_(std::move(ownIdentifier)),
      ownExecutable_(std::move(ownExecutable)),
      bus_(std::move(bus)),
      quit_(std::move(quit)) {}

QString AppDelegate::applicationIdentifier(const QString& ownIdentifier) {
    QStringList pieces = ownIdentifier.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (!pieces.isEmpty()) pieces.removeLast();
    return pieces.join(QLatin1Char('.'));
}

std::optional<QString> AppDelegate::applicationExecutable(const QString& ownExecutable) {
    if (!ownExecutable.startsWith(QLatin1Char('/'))) return std::nullopt;
    QStringList components = ownExecutable.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // At least a folder and a file are needed: "/opt/x/Launcher" gives "/opt/x/TalvionOrbis",
    // while "/Launcher" has one component and gives none.
    if (components.size() < 2) return std::nullopt;
    components.removeLast();
    components.append(QString::fromLatin1(kApplicationExecutable));
    return QLatin1Char('/') + components.join(QLatin1Char('/'));
}

std::optional<int> AppDelegate::applicationDidFinishLaunching() {
    if (ownIdentifier_.isEmpty()) return 0;
    applicationIdentifier_ = applicationIdentifier(ownIdentifier_);
    if (applicationIdentifier_.isEmpty()) return 0;

    // The running applications: the application owns its identifier as a session-bus name.
    QDBusConnectionInterface* busInterface = bus_.isConnected() ? bus_.interface() : nullptr;
    // Without a bus the application counts as not running and is launched anyway.
    if (busInterface != nullptr && busInterface->isServiceRegistered(applicationIdentifier_).value()) return 0;

    // Subscribing comes before the launch, so a signal the application sends early in its start is
    // not missed.
    if (bus_.isConnected()) {
        // Only notifications whose object is the application's identifier reach the handler.
        bus_.connect(QString(), QString(), QString::fromLatin1(kTerminateNotification),
                     QString::fromLatin1(kNotificationMember), QStringList{applicationIdentifier_}, QString(), this,
                     SLOT(terminate(QDBusMessage)));
    }

    const auto executable = applicationExecutable(ownExecutable_);
    // An argument vector; the application starts in a process of its own that outlives the launcher.
    if (!executable || !QProcess::startDetached(*executable, QStringList())) return 1;
    return std::nullopt;
}

void AppDelegate::terminate(const QDBusMessage& notification) {
    const QList<QVariant> arguments = notification.arguments();
    // The type is checked first because toString() would also convert a byte array holding the
    // same text.
    if (arguments.isEmpty() || arguments.first().metaType() != QMetaType::fromType<QString>() ||
        arguments.first().toString() != applicationIdentifier_)
        return;
    quit_(0);
}

}  // namespace orbis::launcher
