/*
 * Delays work until a window has first been exposed. A watcher object, owned by the application,
 * filters the application's events and posts the callback on a matching expose, or when the window
 * it waits for is destroyed. Its callback is emptied as it is posted, so two triggers still give
 * one run.
 */
#include "Common/Views/WindowOnScreen.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <utility>

namespace orbis {

namespace {

// Posted: it runs once the window has handled its expose (painted).
void runNext(std::function<void()> then) {
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(then));
}

// Watches every object's events for the first expose of a top-level window (of `only` when given),
// then goes.
class WindowOnScreen final : public QObject {
  public:
    WindowOnScreen(QWindow* only, std::function<void()> then) : only_(only), then_(std::move(then)) {
        setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(this);
        if (only != nullptr) connect(only, &QObject::destroyed, this, [this] { fire(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // The type test comes first: the cast below holds only for a QWindow.
        if (event->type() != QEvent::Expose || !watched->isWindowType()) return false;
        const auto* window = static_cast<const QWindow*>(watched);
        if (only_ != nullptr ? window == only_ : window->isTopLevel()) {
            if (window->isExposed()) fire();
        }
        return false;
    }

  private:
    void fire() {
        // A window destroyed after its expose but before deleteLater() has run gets here again and
        // finds nothing to call.
        if (!then_) return;
        QCoreApplication::instance()->removeEventFilter(this);
        runNext(std::exchange(then_, {}));
        deleteLater();
    }

    QWindow* only_;
    std::function<void()> then_;
};

}  // namespace

void afterNextWindowOnScreen(std::function<void()> then) { new WindowOnScreen(nullptr, std::move(then)); }

void afterWindowOnScreen(QWidget& window, std::function<void()> then) {
    QWindow* handle = window.windowHandle();
    // An exposed window may send no further expose, so waiting for one could last forever.
    if (handle == nullptr || handle->isExposed()) {
        runNext(std::move(then));
        return;
    }
    new WindowOnScreen(handle, std::move(then));
}

}  // namespace orbis
