/*
 * Shows the general preferences and carries out the clicks that need more than a stored value. A
 * click goes from the row through the data provider and the delegate proxy to a handler here,
 * which changes the login item or the setting, or first asks the member. The handlers then call
 * reloadSettings(), so the rows show what is really in force, even after a refusal or a cancelled
 * question.
 */
#include "Preferences/General/GeneralSettingsViewController.h"

#include <QPointer>
#include <QVBoxLayout>

#include "Common/Views/AlertDialog.h"
#include "Common/Views/AttributedLabel.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"
#include "Core/AppSettings.h"
#include "Core/LaunchAgentManager.h"
#include "DB/Storages/OrganizationSettingsRepository.h"
#include "Logger/AppLogger.h"
#include "Preferences/General/Views/GeneralSettingsNotificationView.h"
#include "Preferences/General/Views/GeneralSettingsView.h"
#include "Shared/Localization.h"
#include "Telemetra/TelemetraHelper.h"
#include "VPN/ConnectionHelperProtocol.h"
#include "loginitem/LoginItems.h"

namespace orbis {

namespace {
QString text(const char* key) {
    return QString::fromStdString(localized(key));
}
}  // namespace

// The provider holds its delegate weakly; this forwards to the screen while the screen exists.
class GeneralSettingsViewController::DelegateProxy final : public GeneralSettingsDataProviderDelegate {
  public:
    explicit DelegateProxy(GeneralSettingsViewController* owner) : owner_(owner) {}
    void onAutoLaunchClick(bool isOn) override {
        if (owner_) owner_->onAutoLaunchClick(isOn);
    }
    void onSablegateClick(bool isOn) override {
        if (owner_) owner_->onSablegateClick(isOn);
    }

  private:
    // A click in progress holds the proxy through a locked shared_ptr, so the proxy can briefly
    // outlast the screen; QPointer turns null when the widget is destroyed.
    QPointer<GeneralSettingsViewController> owner_;
};

GeneralSettingsViewController::GeneralSettingsViewController(
    std::shared_ptr<GeneralSettingsDataProvider> dataProvider, const ConnectionHelperProtocol& connectionHelper,
    const OrganizationSettingsStorable& organizationSettingsRepository, AppSettings& appSettings,
    platform::loginitem::LoginItems& loginItems, TelemetraMaker makeTelemetra, QWidget* parent)
    : QWidget(parent),
      dataProvider_(std::move(dataProvider)),
      connectionHelper_(connectionHelper),
      organizationSettingsRepository_(organizationSettingsRepository),
      appSettings_(appSettings),
      loginItems_(loginItems),
      makeTelemetra_(std::move(makeTelemetra)),
      delegateProxy_(std::make_shared<DelegateProxy>(this)),
      notificationView_(new GeneralSettingsNotificationView(this)),
      settingsView_(new GeneralSettingsView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(20);
    layout->addWidget(notificationView_);
    layout->addWidget(settingsView_);
    layout->addStretch(1);

    // The provider keeps only a weak reference, so delegateProxy_ is what keeps the proxy alive.
    // There is one delegate slot: a second screen built on the same provider would take over the
    // clicks of the first.
    dataProvider_->delegate = delegateProxy_;
    notificationView_->messageLabel()->setAttributedText(
        attributed(text("settings_managed_by_organization_message"), Palette::windowText(),
                   orbis::font(FontFace::textRegular, 11), TextAlignment::left, std::nullopt,
                   LineBreakMode::byWordWrapping));
    reloadSettings();
    send(TelemetraEvent::preferences(TelemetraAction::openGeneralPreferences));
}

GeneralSettingsViewController::~GeneralSettingsViewController() = default;

// Asks the maker for a sender each time; an empty maker or a null sender drops the event without
// an error.
void GeneralSettingsViewController::send(const TelemetraEvent& event) const {
    if (!makeTelemetra_) return;
    if (auto telemetra = makeTelemetra_()) telemetra->send(event);
}

// Rebuilds the rows and updates the notice together, so that the locked row and its explanation
// appear and vanish at the same time. It is also called from within a click on one of the rows
// being replaced, which the settings view allows for.
void GeneralSettingsViewController::reloadSettings() {
    settingsView_->configure(dataProvider_->items());
    notificationView_->setVisible(organizationSettingsRepository_.forceWardMode());
}

void GeneralSettingsViewController::onAutoLaunchClick(bool isOn) {
    // Testing isOn first means the search for other copies is skipped when switching off.
    if (isOn && LaunchAgentManager::otherAppCopies(loginItems_)) {
        showErrorAlert(this, text("too_many_apps_title"), text("too_many_apps_message"), false, std::nullopt,
                       AlertStyle::critical);
        // Brings the checkbox back to the real state, since the member's click was refused.
        reloadSettings();
        return;
    }
    // The result decides only whether the change is logged. What the row shows comes from the
    // reload below, which reads the login item again.
    if (loginItems_.setEnabled(LaunchAgentManager::launcherBundleIdentifier(), isOn)) {
        LOG_INFO(std::string("[LaunchAgent] Launch app on login setting changed to: ") + (isOn ? "true" : "false"));
    }
    send(TelemetraEvent::general(TelemetraAction::launchAppOnLogin,
                                 std::string(labelText(isOn ? TelemetraLabel::enabledLaunchAppOnLogin
                                                            : TelemetraLabel::disabledLaunchAppOnLogin))));
    reloadSettings();
}

void GeneralSettingsViewController::onSablegateClick(bool isOn) {
    // A tunnel that is up or coming up needs the member's consent first; in the other states the
    // change is applied at once.
    const auto status = connectionHelper_.status().kind();
    if (status == VPNStatus::Case::connected || status == VPNStatus::Case::connecting) {
        // The answer arrives through the button handlers, which may run after the screen is gone,
        // so they hold it weakly.
        QPointer<GeneralSettingsViewController> self(this);
        showAlert(this, text("sablegate_toggle_popup_title"), text("sablegate_toggle_popup_message"),
                  AlertStyle::informational,
                  {AlertButton{text("ok"),
                               [self, isOn] {
                                   if (!self) return;
                                   self->applySablegate(isOn);
                                   self->reloadSettings();
                               }},
                   AlertButton{text("cancel"), [self] {
                                   // Nothing was stored, so redrawing undoes the tick the member
                                   // made.
                                   if (self) self->reloadSettings();
                               }}});
        return;
    }
    applySablegate(isOn);
    reloadSettings();
}

void GeneralSettingsViewController::applySablegate(bool isOn) {
    // Tested again at the moment of writing, because enforcement may begin while the question is
    // open. The member's stored choice then stays as it was.
    if (organizationSettingsRepository_.forceWardMode()) return;
    appSettings_.setSablegateEnabled(isOn);
}

}  // namespace orbis
