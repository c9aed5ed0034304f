/*
 * Reduces two signs of a tray, a StatusNotifier host registered on the session bus and an owner of
 * the X11 tray selection, to one flag. The constructor sends the bus question, then reads the X11
 * side at once, so an XEmbed tray can count before the bus has answered. Later bus signals repeat
 * the question and X11 events replace the stored owner window; both lead to the flag being
 * computed anew. The first bus answer is apart: it sets the flag without onChange and then runs
 * the waiting callbacks.
 */
#include "tray/TrayAvailability.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QSystemTrayIcon>

#include <xcb/xcb.h>
#include <cstdlib>
#include <utility>

namespace platform::tray {
namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

xcb_connection_t* x11Connection() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app != nullptr ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

// Waits for the answer to a request sent earlier. xcb hands the reply over as malloc'ed memory,
// hence free(), which also takes the null of a failed request.
xcb_atom_t atomOf(xcb_connection_t* connection, xcb_intern_atom_cookie_t cookie) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

xcb_window_t selectionOwner(xcb_connection_t* connection, xcb_atom_t selection) {
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const xcb_window_t owner = reply != nullptr ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
    std::free(reply);
    return owner;
}

QDBusMessage hostQuestion() {
    QDBusMessage message = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
    // Get wants the interface first and the property second; the watcher's interface has the same
    // name as its service, so one constant serves for both.
    message << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    // A watcher that does not run is not started for the question: the bus answers with an error,
    // which says no host.
    message.setAutoStartService(false);
    return message;
}

// An error, which is also how a timeout arrives, counts as no host. Get wraps its value in a
// variant, so the bool is taken out of a QDBusVariant.
bool hostAnswer(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

}  // namespace

TrayAvailability::TrayAvailability() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        watcher_ = std::make_unique<QDBusServiceWatcher>(kWatcherService, bus,
                                                         QDBusServiceWatcher::WatchForOwnerChange);
        QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
                         [this](const QString&, const QString&, const QString& newOwner) {
                             if (newOwner.isEmpty()) {
                                 // The service has left the bus. Raising the count makes an answer
                                 // still under way stale: with question 3 out the count becomes 4,
                                 // and a late yes to 3 cannot bring the host back.
                                 ++hostQuestion_;
                                 notifierHostAnswered(false);
                             } else {
                                 askNotifierHost();
                             }
                         });
        // The slot takes no arguments and asks again, since one host's leaving does not tell
        // whether another is still registered.
        for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
            bus.connect(kWatcherService, kWatcherPath, kWatcherService, QString::fromLatin1(signal), this,
                        SLOT(notifierHostsChanged()));
        // Not awaited: what depends on the answer waits for it (whenKnown).
        askNotifierHost();
    } else {
        known_ = true;
    }
    startXEmbed();
    update();
}

void TrayAvailability::whenKnown(std::function<void()> then) {
    if (known_) {
        then();
        return;
    }
    whenKnown_.push_back(std::move(then));
}

void TrayAvailability::notifierHostAnswered(bool host) {
    notifierHost_ = host;
    if (known_) {
        update();
        return;
    }
    // Set before the callbacks run, so that a whenKnown() from within one of them runs at once and
    // is not left waiting in the list.
    known_ = true;
    const bool candidate = notifierHost_ || xembedOwner_ != XCB_WINDOW_NONE;
    available_ = candidate && QSystemTrayIcon::isSystemTrayAvailable();
    for (auto& then : std::exchange(whenKnown_, {})) then();
}

TrayAvailability::~TrayAvailability() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
}

void TrayAvailability::notifierHostsChanged() {
    askNotifierHost();
}

void TrayAvailability::askNotifierHost() {
    const unsigned question = ++hostQuestion_;
    auto* pending =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(hostQuestion(), 5000), this);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending, question] {
        pending->deleteLater();
        // Only the newest question counts, for known_ as well: when a signal asks again before the
        // first answer, the work of whenKnown() waits for the second.
        if (question != hostQuestion_) return;
        notifierHostAnswered(hostAnswer(pending->reply()));
    });
}

void TrayAvailability::startXEmbed() {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr) return;
    // The tray of the screen Qt's display names (":0.1" is screen 1).
    int screen = 0;
    char* host = nullptr;
    int display = 0;
    // A result of 0 means that the display name could not be parsed, not that the screen is 0.
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) screen = 0;
    std::free(host);
    // Both asked before either answer is read: one round trip to the X server.
    const QByteArray trayName = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
    // The 0 is only_if_exists: the atom is made when it is missing, so a tray that starts later
    // can still be recognised.
    const xcb_intern_atom_cookie_t trayCookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(trayName.size()), trayName.constData());
    const xcb_intern_atom_cookie_t managerCookie = xcb_intern_atom(connection, 0, 7, "MANAGER");
    trayAtom_ = atomOf(connection, trayCookie);
    managerAtom_ = atomOf(connection, managerCookie);
    if (trayAtom_ == XCB_ATOM_NONE || managerAtom_ == XCB_ATOM_NONE) return;
    // A tray that starts announces itself with MANAGER on the root window, whose structure events
    // Qt's own connection already receives.
    QCoreApplication::instance()->installNativeEventFilter(this);
    followXEmbedOwner(selectionOwner(connection, trayAtom_));
}

void TrayAvailability::followXEmbedOwner(std::uint32_t owner) {
    xembedOwner_ = owner;
    if (owner == XCB_WINDOW_NONE) return;
    // Its destruction says that it went.
    xcb_connection_t* connection = x11Connection();
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, owner, XCB_CW_EVENT_MASK, &mask);
    // xcb only buffers the request above; without the flush it could stay there until something
    // else is sent, and the tray's end could be missed.
    xcb_flush(connection);
}

bool TrayAvailability::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || trayAtom_ == XCB_ATOM_NONE) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events that a client sent with SendEvent, as MANAGER is: 161 becomes 33,
    // XCB_CLIENT_MESSAGE.
    switch (event->response_type & 0x7f) {
        case XCB_CLIENT_MESSAGE: {
            const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
            // Managers of other selections announce themselves with MANAGER too; data32[1] names
            // the selection and data32[2] its new owner.
            if (client->type == managerAtom_ && client->format == 32 && client->data.data32[1] == trayAtom_) {
                followXEmbedOwner(client->data.data32[2]);
                updateLater();
            }
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
            if (xembedOwner_ != XCB_WINDOW_NONE && destroyed->window == xembedOwner_) {
                xembedOwner_ = XCB_WINDOW_NONE;
                // Another tray may have taken the selection meanwhile.
                if (xcb_connection_t* connection = x11Connection())
                    followXEmbedOwner(selectionOwner(connection, trayAtom_));
                updateLater();
            }
            break;
        }
        default:
            break;
    }
    // Qt handles these events too.
    return false;
}

void TrayAvailability::updateLater() {
    // Not within Qt's event delivery: a change makes and shows windows.
    QMetaObject::invokeMethod(
        this, [this] { update(); }, Qt::QueuedConnection);
}

void TrayAvailability::update() {
    const bool candidate = notifierHost_ || xembedOwner_ != XCB_WINDOW_NONE;
    const bool available = candidate && QSystemTrayIcon::isSystemTrayAvailable();
    if (available == available_) return;
    available_ = available;
    if (onChange) onChange(available_);
}

}  // namespace platform::tray
