#pragma once

#include <functional>
#include <memory>

#include <QWidget>

#include "Preferences/Account/AccountDataProvider.h"
#include "notification/NotificationCenter.h"

class QPushButton;
class QVBoxLayout;

namespace orbis {

class AccountDataProvider;
class AppSettings;
class AttributedLabel;
class PreferencesWindowControllerDelegate;
class ProgressIndicator;
class TelemetraHelper;
class UserSessionManager;

// What the account screen's two-factor buttons ask for; `completion` runs when the action ends
// without success, so that the screen can hide its spinner.
class AccountViewController2FADelegate {
  public:
    virtual ~AccountViewController2FADelegate() = default;
    virtual void enableAnyTwoFactorMethod(std::function<void()> completion) = 0;
    virtual void enableTwoFactorMethod(const TwoFactorAuthMethod& method, std::function<void()> completion) = 0;
    virtual void disableTwoFactorMethod(const TwoFactorAuthMethod& method, std::function<void()> completion) = 0;
};

// "enabled"/"disabled" of a totp or sms method in words; empty for any other method.
std::string toggleInfoTitle(const TwoFactorAuthMethod& method);

// The Account tab: the member's e-mail and organization, "log out", and the two-factor section
// (rebuilt whenever the stored methods change).
class AccountViewController : public QWidget {
  public:
    using TelemetraMaker = std::function<std::shared_ptr<TelemetraHelper>()>;

    AccountViewController(UserSessionManager& userSessionManager, AppSettings& appSettings,
                          const AccountDataProvider& accountDataProvider, TelemetraMaker makeTelemetra,
                          platform::NotificationCenter& center, QWidget* parent = nullptr);
    ~AccountViewController() override;

    std::weak_ptr<AccountViewController2FADelegate> delegate;
    std::weak_ptr<PreferencesWindowControllerDelegate> windowDelegate;

    void reload();
    void signOut();

    QVBoxLayout* twoFactorStackView() const { return twoFactorStackView_; }
    QWidget* twoFactorContainer() const { return twoFactorContainer_; }
    AttributedLabel* emailLabel() const { return emailLabel_; }
    AttributedLabel* organizationLabel() const { return organizationLabel_; }
    QPushButton* logoutButton() const { return logoutButton_; }
    ProgressIndicator& progressIndicator() const { return *progressIndicator_; }

  private:
    QWidget* makeRow(const AccountViewType& item);
    std::function<void()> hideSpinner();

    UserSessionManager& userSessionManager_;
    AppSettings& appSettings_;
    const AccountDataProvider& accountDataProvider_;
    TelemetraMaker makeTelemetra_;
    std::unique_ptr<ProgressIndicator> progressIndicator_;
    AttributedLabel* emailLabel_;
    AttributedLabel* organizationLabel_;
    QPushButton* logoutButton_;
    QWidget* twoFactorContainer_;
    QVBoxLayout* twoFactorStackView_;
    platform::Observation methodsObservation_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orbis
