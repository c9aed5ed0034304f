#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QDBusServiceWatcher;

namespace platform::tray {

// Whether the desktop has a system tray for the status item, followed as trays come and go: a
// StatusNotifier host (the org.kde.StatusNotifierWatcher service on the session bus, with its
// IsStatusNotifierHostRegistered) or, on X11, an XEmbed tray (the owner of the screen's
// _NET_SYSTEM_TRAY_S<n> selection). Both are followed by their own events (the bus's name owner
// changes and the watcher's host signals; the tray's MANAGER announcement on the root window and
// the tray window's destruction), never by polling.
//
// Qt is asked (QSystemTrayIcon::isSystemTrayAvailable) only once one of them is there: Qt decides
// once per process whether to use the StatusNotifier tray, so asking it before a panel has started
// would keep the status item out of that panel for good. Main thread only.
//
// The session bus is asked about a host without waiting, so that the start goes on meanwhile:
// until its answer has come (isKnown()), isAvailable() says only what the XEmbed tray says. What
// must follow the tray from the start (the status item, the first window) waits with whenKnown().
class TrayAvailability final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

  public:
    TrayAvailability();
    ~TrayAvailability() override;
    TrayAvailability(const TrayAvailability&) = delete;
    TrayAvailability& operator=(const TrayAvailability&) = delete;

    bool isAvailable() const { return available_; }
    // Whether the bus has answered the first question about a host (at once without a session bus).
    bool isKnown() const { return known_; }
    // Runs `then` once isKnown(): at once when it is, else when the first answer comes, in the order
    // given. The first answer does not call onChange: it settles the value whenKnown's work reads.
    void whenKnown(std::function<void()> then);
    // Runs with the new value each time isAvailable() changes.
    std::function<void(bool available)> onChange;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  private slots:
    // The watcher's StatusNotifierHostRegistered and StatusNotifierHostUnregistered.
    void notifierHostsChanged();

  private:
    void askNotifierHost();
    // A host found or not (an answer, or the watcher gone); the first one settles isKnown().
    void notifierHostAnswered(bool host);
    void startXEmbed();
    void followXEmbedOwner(std::uint32_t owner);
    void update();
    void updateLater();

    std::unique_ptr<QDBusServiceWatcher> watcher_;
    bool notifierHost_ = false;
    // Answers of an older question about the host are dropped.
    unsigned hostQuestion_ = 0;
    // X11 only: the tray selection and its owner (0: none).
    std::uint32_t trayAtom_ = 0;
    std::uint32_t managerAtom_ = 0;
    std::uint32_t xembedOwner_ = 0;
    bool available_ = false;
    bool known_ = false;
    std::vector<std::function<void()>> whenKnown_;
};

}  // namespace platform::tray
