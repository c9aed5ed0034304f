#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace orbis::launcher {

// The launcher's start-up decision. At login the launcher starts the application unless it
// already runs (it owns its session-bus name), then stays, idle, until told to end by the
// distributed notification "TalvionOrbis.TerminateLauncherApplication" carrying the application's
// identifier, or until the session ends.
//
// A distributed notification is a session-bus signal whose interface is the notification's name,
// with member "Post" and the notification's object as its first argument (a string), from any
// sender and any object path:
//   dbus-send --session --type=signal / TalvionOrbis.TerminateLauncherApplication.Post string:com.talvion.macos.orbis
class AppDelegate final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kTerminateNotification = "TalvionOrbis.TerminateLauncherApplication";
    static constexpr const char* kNotificationMember = "Post";
    // The application's executable, in the folder of the install tree that holds the launcher.
    static constexpr const char* kApplicationExecutable = "TalvionOrbis";

    using Quit = std::function<void(int status)>;

    // `ownIdentifier`: the launcher's bundle identifier; `ownExecutable`: its absolute path;
    // `quit` ends the main loop (tests record it instead).
    AppDelegate(QString ownIdentifier, QString ownExecutable, QDBusConnection bus, Quit quit = &QCoreApplication::exit);

    // Decides at start. Returns the exit status when the launcher must end at once (0: the
    // application runs already or there is nothing to do; 1: it could not be launched), or none
    // to keep running.
    std::optional<int> applicationDidFinishLaunching();

    // The identifier split at ".", empty pieces dropped, without its last piece.
    static QString applicationIdentifier(const QString& ownIdentifier);
    // The application's executable beside the launcher; none when the launcher's path is not
    // absolute or the launcher does not lie in a folder below the root.
    static std::optional<QString> applicationExecutable(const QString& ownExecutable);

public Q_SLOTS:
    // The notification's handler: ends the launcher when the notification's object is the
    // application's identifier; anything else is ignored.
    void terminate(const QDBusMessage& notification);

private:
    QString ownIdentifier_;
    QString ownExecutable_;
    QString applicationIdentifier_;
    QDBusConnection bus_;
    Quit quit_;
};

}  // namespace orbis::launcher
