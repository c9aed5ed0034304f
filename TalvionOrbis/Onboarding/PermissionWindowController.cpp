/*
 * Shows the keychain notice in a window of its own and takes it down again.
 * PermissionKeychainNotice makes a new PermissionWindowController on each show() and puts the
 * notice into its window; close() drops that controller, whose destructor hides the window and
 * leaves the deletion to the event loop. The pointers to the window and its content are QPointers,
 * so they turn null if Qt deletes the widgets first.
 */
#include "Onboarding/PermissionWindowController.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "Common/Views/Palette.h"
#include "Common/Views/ViewUtilities.h"
#include "Onboarding/KeychainAccessViewController.h"

namespace orbis {

namespace {

constexpr const char* kWindowTitle = "Talvion Orbis";

// Hides on every close request and is never deleted by Qt itself.
class PermissionWindow final : public QWidget {
  public:
    PermissionWindow() : QWidget(nullptr, Qt::Window) {}

  protected:
    void closeEvent(QCloseEvent* event) override {
        // Ignoring the event stops Qt from completing the close, so the window is just hidden and
        // its controller still decides when it is deleted.
        event->ignore();
        hide();
    }
};

}  // namespace

PermissionWindowController::PermissionWindowController() : window_(new PermissionWindow) {
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window follows the size hint of its content and the user can't resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setupWindow();
}

PermissionWindowController::~PermissionWindowController() {
    if (window_) {
        // Hidden at once, since the deletion waits for the event loop.
        window_->hide();
        window_->deleteLater();
    }
}

std::unique_ptr<PermissionWindowController> PermissionWindowController::instantiate() {
    return std::make_unique<PermissionWindowController>();
}

void PermissionWindowController::setupWindow() {
    window_->setWindowTitle(QString::fromLatin1(kWindowTitle));
    window_->setAutoFillBackground(true);
    QPalette colours = window_->palette();
    colours.setColor(QPalette::Window, Palette::background());
    window_->setPalette(colours);
}

// Passing the current content again doesn't delete it, and null removes the old content without
// adding any. The layout makes the window the parent of what it is given.
void PermissionWindowController::setContentViewController(QWidget* content) {
    if (!window_) return;
    if (content_ && content_ != content) {
        content_->hide();
        content_->deleteLater();
    }
    content_ = content;
    if (content) window_->layout()->addWidget(content);
}

PermissionKeychainNotice::PermissionKeychainNotice(std::function<bool()> keyringWillPrompt)
    : keyringWillPrompt_(std::move(keyringWillPrompt)) {}

// Without a function to ask, the answer is false.
bool PermissionKeychainNotice::promptWillFollow() const {
    return keyringWillPrompt_ && keyringWillPrompt_();
}
PermissionKeychainNotice::~PermissionKeychainNotice() = default;

KeychainAccessViewController* PermissionKeychainNotice::viewController() const {
    return controller_ ? dynamic_cast<KeychainAccessViewController*>(controller_->contentViewController())
                       : nullptr;
}

void PermissionKeychainNotice::show(std::function<void()> onConfirm) {
    // Replacing the controller destroys an earlier one, so a second show() hides the first window.
    controller_ = PermissionWindowController::instantiate();
    if (!controller_ || !controller_->window()) return;
    auto* notice = new KeychainAccessViewController;
    notice->onSuccess = std::move(onConfirm);
    controller_->setContentViewController(notice);
    QWidget* window = controller_->window();
    window->adjustSize();
    window->show();
    // Centred after show(), as the frame size includes the decorations only once the window system
    // has added them. Without a screen the window stays where it is.
    if (QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
        window->move(centeredOrigin(screen->availableGeometry(), window->frameGeometry().size()));
    }
    window->raise();
    window->activateWindow();
}

void PermissionKeychainNotice::close() {
    // The button that asks for this may be inside the window: it goes later.
    controller_.reset();
}

}  // namespace orbis
