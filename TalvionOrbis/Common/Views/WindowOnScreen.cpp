#include "Common/Views/WindowOnScreen.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

#include <utility>

namespace orbis {

namespace {

// Watches every object's events for the first expose of a top-level window, then goes.
class NextWindowOnScreen final : public QObject {
  public:
    explicit NextWindowOnScreen(std::function<void()> then) : then_(std::move(then)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (then_ && event->type() == QEvent::Expose && watched->isWindowType()) {
            const auto* window = static_cast<const QWindow*>(watched);
            if (window->isTopLevel() && window->isExposed()) {
                QCoreApplication::instance()->removeEventFilter(this);
                // Posted: it runs once the window has handled its expose (painted).
                QTimer::singleShot(0, QCoreApplication::instance(), std::exchange(then_, {}));
                deleteLater();
            }
        }
        return false;
    }

  private:
    std::function<void()> then_;
};

}  // namespace

void afterNextWindowOnScreen(std::function<void()> then) {
    QCoreApplication* application = QCoreApplication::instance();
    auto* watcher = new NextWindowOnScreen(std::move(then));
    watcher->setParent(application);
    application->installEventFilter(watcher);
}

}  // namespace orbis
