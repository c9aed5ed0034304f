#pragma once

#include <functional>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "VPN/KeychainNotice.h"
#include "keychain/SecretServiceKeychain.h"

namespace orbis {

class KeychainAccessViewController;

// The small window of a permission notice: native decorations, title "Talvion Orbis", the
// application's background colour, sized to its content. Closing it (its button or the title bar)
// hides it; the owner deletes it.
class PermissionWindowController {
  public:
    PermissionWindowController();
    ~PermissionWindowController();
    PermissionWindowController(const PermissionWindowController&) = delete;
    PermissionWindowController& operator=(const PermissionWindowController&) = delete;

    static std::unique_ptr<PermissionWindowController> instantiate();

    QWidget* window() const { return window_; }
    // Takes `content` into the window, replacing any earlier content (deleted later).
    void setContentViewController(QWidget* content);
    QWidget* contentViewController() const { return content_; }

  private:
    void setupWindow();

    QPointer<QWidget> window_;
    QPointer<QWidget> content_;
};

// The keychain notice of the connection helper: a KeychainAccessViewController in its own
// permission window, a new one on every show, brought to the front and centred on the screen.
// Whether a prompt will follow is the Secret Service's answer for the default collection unless
// another one is given.
class PermissionKeychainNotice final : public KeychainNotice {
  public:
    explicit PermissionKeychainNotice(std::function<bool()> keyringWillPrompt =
                                          &platform::keychain::SecretServiceKeychain::defaultCollectionWillPrompt);
    ~PermissionKeychainNotice() override;

    bool promptWillFollow() const override;
    void show(std::function<void()> onConfirm) override;
    void close() override;

    PermissionWindowController* windowController() const { return controller_.get(); }
    KeychainAccessViewController* viewController() const;

  private:
    std::function<bool()> keyringWillPrompt_;
    std::unique_ptr<PermissionWindowController> controller_;
};

}  // namespace orbis
