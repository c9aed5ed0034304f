#include "Main/Popover.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace orbis {

namespace {

Qt::WindowFlags flagsFor(bool asWindow) {
    return asWindow ? Qt::Window : (Qt::Popup | Qt::FramelessWindowHint);
}

}  // namespace

Popover::Popover(bool asWindow)
    : QWidget(nullptr, flagsFor(asWindow)), asWindow_(asWindow), wantsWindow_(asWindow) {
    setObjectName("Popover");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Losing activation closes the popover, as a click elsewhere does; a window stays.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this,
                     [this](Qt::ApplicationState state) {
                         if (!asWindow_ && state != Qt::ApplicationActive && isVisible()) performClose();
                     });
}

void Popover::setWindowed(bool asWindow) {
    wantsWindow_ = asWindow;
    // The member's open window is not taken away under the pointer: it turns into the popover
    // once closed.
    if (!asWindow && isVisible()) return;
    applyMode();
}

void Popover::applyMode() {
    if (asWindow_ == wantsWindow_) return;
    const bool shown = isVisible();
    asWindow_ = wantsWindow_;
    // New flags hide the widget; a popover that becomes a window stays in view.
    setWindowFlags(flagsFor(asWindow_));
    if (shown) show();
}

void Popover::setContentViewController(QWidget* content) {
    if (content_) {
        layout()->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = content;
    if (content_) {
        layout()->addWidget(content_);
        setFixedSize(content_->size().expandedTo(content_->minimumSize()));
        // The content's size follows the text size (a new application font): the popover follows it.
        content_->installEventFilter(this);
    }
}

bool Popover::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::Resize) {
        const QSize wanted = content_->size().expandedTo(content_->minimumSize());
        if (wanted != size()) setFixedSize(wanted);
    }
    return QWidget::eventFilter(watched, event);
}

QPoint Popover::position(const QRect& anchor, const QSize& size, const QRect& screenArea) {
    if (!anchor.isValid() || anchor.isEmpty()) {
        return {screenArea.right() + 1 - size.width(), screenArea.top()};
    }
    int x = anchor.center().x() - size.width() / 2;
    int y = anchor.bottom() + 1;
    // A tray at the foot of the screen: above the icon instead.
    if (y + size.height() > screenArea.bottom() + 1) y = anchor.top() - size.height();
    x = std::clamp(x, screenArea.left(), std::max(screenArea.left(), screenArea.right() + 1 - size.width()));
    y = std::max(y, screenArea.top());
    return {x, y};
}

void Popover::showRelativeTo(const QRect& trayAnchor) {
    if (!isVisible()) applyMode();
    if (!asWindow_) {
        // A tray that gives no geometry (StatusNotifier trays do not) was clicked where the pointer
        // is: the popover opens there, below it or above it as the screen's free area allows.
        const QRect anchor =
            trayAnchor.isValid() && !trayAnchor.isEmpty() ? trayAnchor : QRect(QCursor::pos(), QSize(1, 1));
        QScreen* screen = anchor.isValid() ? QGuiApplication::screenAt(anchor.center()) : nullptr;
        if (screen == nullptr) screen = QGuiApplication::primaryScreen();
        const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        move(position(anchor, size(), area));
    }
    show();
    raise();
    activateWindow();
}

void Popover::performClose() { hide(); }

}  // namespace orbis
