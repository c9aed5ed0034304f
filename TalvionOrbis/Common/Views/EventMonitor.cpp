/*
 * Watches mouse presses through an event filter on the application object, and deactivation
 * through a signal, and passes both to one handler. start() sets up the two sources and stop()
 * removes them, with monitoring_ keeping the calls paired. The filter only observes: it returns
 * false on every path, so the event still reaches its receiver.
 */
#include "Common/Views/EventMonitor.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>

namespace orbis {

EventMonitor::EventMonitor(std::uint64_t mask, Handler handler) : mask_(mask), handler_(std::move(handler)) {}

EventMonitor::~EventMonitor() {
    stop();
}

void EventMonitor::start() {
    // Without an application the monitor stays idle, and a later start() can still succeed.
    if (monitoring_ || !QCoreApplication::instance()) return;
    monitoring_ = true;
    QCoreApplication::instance()->installEventFilter(this);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        stateConnection_ = QObject::connect(
            app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
                if (state != Qt::ApplicationInactive) return;
                if ((mask_ & (EventMask::leftMouseDown | EventMask::rightMouseDown)) == 0) return;
                if (handler_) handler_({MonitoredEvent::Kind::applicationDeactivated, {}});
            });
    }
}

void EventMonitor::stop() {
    if (!monitoring_) return;
    monitoring_ = false;
    // The application may already be gone when a monitor is destroyed.
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
    QObject::disconnect(stateConnection_);
}

bool EventMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress) return false;
    auto* popup = qobject_cast<QWidget*>(watched);
    if (!popup || !popup->isWindow() || popup->windowType() != Qt::Popup) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    // The position is relative to the popup: in one 200 wide and 100 high, a press at (-5, 20) is
    // outside.
    if (popup->rect().contains(mouse->position().toPoint())) return false;
    MonitoredEvent::Kind kind;
    if (mouse->button() == Qt::LeftButton && (mask_ & EventMask::leftMouseDown)) {
        kind = MonitoredEvent::Kind::leftMouseDown;
    } else if (mouse->button() == Qt::RightButton && (mask_ & EventMask::rightMouseDown)) {
        kind = MonitoredEvent::Kind::rightMouseDown;
    } else {
        return false;
    }
    if (handler_) handler_({kind, mouse->globalPosition().toPoint()});
    return false;
}

}  // namespace orbis
