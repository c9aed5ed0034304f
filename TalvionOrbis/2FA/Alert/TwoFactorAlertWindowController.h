#pragma once

#include <functional>
#include <optional>

#include <QDialog>
#include <QPointer>

#include "2FA/Alert/TwoFactorAlertViewController.h"

namespace orbis {

// Told when the stand-alone alert window closed other than through one of its buttons.
class TwoFactorAlertWindowHandler {
  public:
    virtual ~TwoFactorAlertWindowHandler() = default;
    virtual void alertWindowDidClose() = 0;
};

// The stand-alone alert's window: a dialog with the system's decorations titled "Talvion Orbis",
// on the palette's background, sized to its content. With a parent it is transient for the
// parent's window and kept centred on it, also when the parent moves. Any close that does not come
// from a button (the title-bar button, Escape) tells the handler, once, after the window is hidden.
class TwoFactorAlertWindow : public QDialog {
  public:
    explicit TwoFactorAlertWindow(QWidget* parent);

    TwoFactorAlertWindowHandler* handler = nullptr;

    void done(int result) override;
    // Moves the window to the centre of its parent's window; nothing without a parent.
    void centreOnParent();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    QPointer<QWidget> parentWindow_;
};

// Opens two-factor confirmations in their own modal window.
class TwoFactorAlertWindowController final : public TwoFactorAlertViewControllerDelegate,
                                             public TwoFactorAlertWindowHandler {
  public:
    static constexpr int kRegularWidth = 500;
    static constexpr int kNarrowWidth = 420;

    // Shows the alert (420 wide when `narrow`, else 500) over `parent`'s window, or where the window
    // system puts it without a parent, and returns once it has closed. A button closes the window
    // first and then, after the modal loop has ended, runs its handler; `onClose` runs only when the
    // window is closed another way. Main thread only.
    static void present(QWidget* parent, const TwoFactorAlertViewController::Headlines& headlines,
                        const TwoFactorAlertViewController::Action& primaryAction,
                        const std::optional<TwoFactorAlertViewController::Action>& secondaryAction,
                        bool narrow, std::function<void()> onClose);

    void twoFactorAlertDidChooseAction() override;
    void alertWindowDidClose() override;

  private:
    QPointer<TwoFactorAlertWindow> window_;
    std::function<void()> closeHandler_;
};

}  // namespace orbis
