/*
 * Shows the member's e-mail and organization, a log-out button and the two-factor rows. The texts
 * and rows are filled by reload(), which runs once during construction and again on each
 * twoFactorAuthMethodsDidChange notification, discarding the old rows and building new ones with
 * makeRow(). A row's button puts the one shared spinner over itself and passes the request to the
 * weak delegate with a callback from hideSpinner(). The spinner goes away through that callback or
 * through the next reload().
 */
#include "Preferences/Account/AccountViewController.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "Common/Views/AttributedLabel.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"
#include "Common/Views/ProgressIndicator.h"
#include "Core/AppSettings.h"
#include "Core/DataUpdateManagers/UserSessionManager.h"
#include "Core/NotificationNames.h"
#include "Preferences/Account/AccountRowViews.h"
#include "Preferences/PreferencesWindow.h"
#include "Shared/Localization.h"
#include "Telemetra/TelemetraHelper.h"

namespace orbis {

namespace {
QString text(const std::string& key) { return QString::fromStdString(localized(key)); }
}  // namespace

// The key is built from the state alone: an enabled totp method looks up
// "2fa_toggle_info_enabled_title", a disabled sms method "2fa_toggle_info_disabled_title".
std::string toggleInfoTitle(const TwoFactorAuthMethod& method) {
    if (method.method != TwoFactorAuthMethod::Method::totp && method.method != TwoFactorAuthMethod::Method::sms)
        return {};
    return localized(std::string("2fa_toggle_info_") + (method.enabled ? "enabled" : "disabled") + "_title");
}

// The services are kept as references, so they have to outlive the screen. The widgets belong to
// Qt's parent tree, while the spinner belongs to its unique_ptr. Both delegates are still empty
// here; the handlers lock them at click time, so they can be assigned after construction.
AccountViewController::AccountViewController(UserSessionManager& userSessionManager, AppSettings& appSettings,
                                             const AccountDataProvider& accountDataProvider,
                                             TelemetraMaker makeTelemetra, platform::NotificationCenter& center,
                                             QWidget* parent)
    : QWidget(parent),
      userSessionManager_(userSessionManager),
      appSettings_(appSettings),
      accountDataProvider_(accountDataProvider),
      makeTelemetra_(std::move(makeTelemetra)),
      progressIndicator_(std::make_unique<ProgressIndicator>(Palette::background())),
      emailLabel_(new AttributedLabel(this)),
      organizationLabel_(new AttributedLabel(this)),
      logoutButton_(new QPushButton(this)),
      twoFactorContainer_(new QWidget(this)),
      twoFactorStackView_(new QVBoxLayout(twoFactorContainer_)) {
    setObjectName(QStringLiteral("AccountViewController"));
    twoFactorStackView_->setContentsMargins(0, 0, 0, 0);
    twoFactorStackView_->setSpacing(16);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 24, 40, 24);
    column->setSpacing(8);
    column->addWidget(emailLabel_);
    column->addWidget(organizationLabel_);
    column->addWidget(logoutButton_, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    column->addWidget(twoFactorContainer_);
    column->addStretch(1);
    QObject::connect(logoutButton_, &QPushButton::clicked, this, [this] { signOut(); });

    reload();
    if (makeTelemetra_)
        if (auto telemetra = makeTelemetra_())
            telemetra->send(TelemetraEvent::preferences(TelemetraAction::openAccountPreferences));
    methodsObservation_ = platform::observe(center, NotificationName::twoFactorAuthMethodsDidChange, nullptr,
                                            [this](const platform::Notification&) { reload(); });
}

AccountViewController::~AccountViewController() { *alive_ = false; }

void AccountViewController::reload() {
    const auto user = userSessionManager_.currentUser();
    // No user, or a user without an e-mail, gives an empty string, so a reload also clears an
    // address shown before.
    const auto email = user && user->email ? QString::fromStdString(*user->email) : QString();
    emailLabel_->setAttributedText(attributed(email, Palette::windowText(), fontNamed("SF Pro Text Medium", 13),
                                              TextAlignment::center, 0.0, LineBreakMode::byWordWrapping));
    const auto organization = appSettings_.defaults().string(AppSettings::Key::organizationId);
    organizationLabel_->setAttributedText(attributed(QString::fromStdString(organization.value_or("")),
                                                     Palette::windowText(), fontNamed("SF Pro Text Regular", 12),
                                                     TextAlignment::center, 0.0, LineBreakMode::byWordWrapping));
    logoutButton_->setText(text("log_out"));

    // A spinner over an old row goes with it.
    progressIndicator_->hide();
    // takeAt(0) hands over ownership of the layout item and returns null once the layout is empty,
    // which ends the loop. The item and its widget are separate objects: deleting the item alone
    // would leave the row visible as a child of the container.
    while (auto* child = twoFactorStackView_->takeAt(0)) {
        if (auto* widget = child->widget()) {
            // Deletion waits for the event loop, because a reload may be set off from inside a
            // row's own click handler, where the button must survive until its signal returns.
            // Hiding the row keeps it from showing beside the new ones meanwhile.
            widget->hide();
            widget->deleteLater();
        }
        delete child;
    }
    for (const auto& item : accountDataProvider_.items()) twoFactorStackView_->addWidget(makeRow(item));
}

// The delegate may run this callback long after the click. The QPointer turns null when the screen
// is destroyed, so a late call then does nothing.
std::function<void()> AccountViewController::hideSpinner() {
    QPointer<AccountViewController> screen(this);
    return [screen] {
        if (screen) screen->progressIndicator_->hide();
    };
}

// Builds the widget for one entry as a child of the container; reload() places it in the layout.
// The handlers capture copies and guarded pointers, so `item` has to live only for this call.
QWidget* AccountViewController::makeRow(const AccountViewType& item) {
    QPointer<AccountViewController> screen(this);
    switch (item.kind) {
    case AccountViewType::Kind::title: {
        auto* row = new Account2FATitleView(twoFactorContainer_);
        row->titleLabel()->setAttributedText(attributed(text("account_2fa_methods_title"), Palette::windowText(),
                                                        fontNamed("SF Pro Text Regular", 15), TextAlignment::left,
                                                        0.0, LineBreakMode::byWordWrapping));
        return row;
    }
    case AccountViewType::Kind::enableAnyMethod: {
        auto* row = new Account2FAEnableView(twoFactorContainer_);
        row->titleLabel()->setAttributedText(attributed(text("account_2fa_enable_any_method_title"),
                                                        Palette::windowText(), fontNamed("SF Pro Text Regular", 10),
                                                        TextAlignment::left, std::nullopt,
                                                        LineBreakMode::byWordWrapping));
        applyEnableButtonLook(*row->button(), text("2fa_toggle_button_enable_title"));
        QPointer<QPushButton> button(row->button());
        row->onButtonPresed = [screen, button] {
            if (!screen) return;
            if (button) screen->progressIndicator_->show(*button);
            if (auto d = screen->delegate.lock()) d->enableAnyTwoFactorMethod(screen->hideSpinner());
        };
        return row;
    }
    case AccountViewType::Kind::method: {
        // An entry of this kind must carry a method, since the optional is dereferenced here.
        const auto method = *item.method;
        auto* row = new Account2FAToggleMethodView(twoFactorContainer_);
        // A method that is neither totp nor sms still gets a row, with an empty title and, through
        // toggleInfoTitle(), an empty subtitle.
        const char* titleKey = method.method == TwoFactorAuthMethod::Method::totp ? "account_2fa_enable_totp_method_title"
                               : method.method == TwoFactorAuthMethod::Method::sms ? "account_2fa_enable_sms_method_title"
                                                                                     : nullptr;
        row->titleLabel()->setAttributedText(attributed(titleKey ? text(titleKey) : QString(), Palette::windowText(),
                                                        fontNamed("SF Pro Text Semibold", 13), TextAlignment::left,
                                                        std::nullopt, LineBreakMode::byWordWrapping));
        row->subtitleLabel()->setAttributedText(attributed(QString::fromStdString(toggleInfoTitle(method)),
                                                           Palette::windowText(), fontNamed("SF Pro Text Regular", 10),
                                                           TextAlignment::left, std::nullopt,
                                                           LineBreakMode::byWordWrapping));
        if (method.enabled)
            applyDisableButtonLook(*row->button(), text("2fa_toggle_button_disable_title"));
        else
            applyEnableButtonLook(*row->button(), text("2fa_toggle_button_enable_title"));
        QPointer<QPushButton> button(row->button());
        // The action follows the state captured when the row was built. A row built with enabled =
        // true asks to disable; the opposite action comes only with the row that the next reload()
        // builds.
        row->onButtonPresed = [screen, button, method] {
            if (!screen) return;
            if (button) screen->progressIndicator_->show(*button);
            auto d = screen->delegate.lock();
            if (!d) return;
            if (method.enabled)
                d->disableTwoFactorMethod(method, screen->hideSpinner());
            else
                d->enableTwoFactorMethod(method, screen->hideSpinner());
        };
        return row;
    }
    }
    // Reached only for a kind with no case above; the empty widget keeps the result non-null for
    // addWidget().
    return new QWidget(twoFactorContainer_);
}

void AccountViewController::signOut() {
    // Copied before logging out, so that the last line reads no member of the screen, even if
    // ending the session leads to the screen's destruction.
    auto windowDelegate = this->windowDelegate;
    userSessionManager_.logout(true);
    if (auto d = windowDelegate.lock()) d->closeWindow();
}

}  // namespace orbis
