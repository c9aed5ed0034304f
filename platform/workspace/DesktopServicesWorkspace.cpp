/*
 * Passes addresses to QDesktopServices and file reveals to the session bus's file manager; the
 * base class checks addresses and paths before it calls in here, and falls back to openFolder()
 * when showItems() returns false.
 */
#include "workspace/DesktopServicesWorkspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>

namespace platform::workspace {

DesktopServicesWorkspace& DesktopServicesWorkspace::shared() {
    static DesktopServicesWorkspace workspace;
    return workspace;
}

bool DesktopServicesWorkspace::openURL(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

bool DesktopServicesWorkspace::showItems(const QUrl& file) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    auto call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
    // Blocks the calling thread for up to 5000 ms. A timeout or an absent service comes back as an
    // error message, not a ReplyMessage, and so reads as false.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool DesktopServicesWorkspace::openFolder(const QUrl& folder) {
    if (!folder.isLocalFile()) return false;
    return QDesktopServices::openUrl(folder);
}

}  // namespace platform::workspace
