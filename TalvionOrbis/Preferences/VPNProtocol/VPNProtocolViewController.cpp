/*
 * Shows one row per VPN protocol and carries a click through to the stored setting. A click
 * reaches didSelect, which either applies the choice at once or asks first; apply then marks the
 * row, stores the type, posts the notification and sends the telemetry event. The stored setting
 * is the truth and the radio buttons only mirror it, so a cancelled choice is undone by reading
 * the setting again.
 */
#include "Preferences/VPNProtocol/VPNProtocolViewController.h"

#include <QPointer>

#include "Common/Views/AlertDialog.h"
#include "Core/AppSettings.h"
#include "Core/NotificationNames.h"
#include "Preferences/VPNProtocol/VPNProtocolView.h"
#include "Shared/Localization.h"
#include "Telemetra/TelemetraHelper.h"
#include "VPN/ConnectionHelperProtocol.h"
#include "notification/NotificationCenter.h"

namespace orbis {

namespace {
QString text(const char* key) {
    return QString::fromStdString(localized(key));
}
// The order of the rows on the screen; a type left out here gets no row.
constexpr VPNProtocolType kAllTypes[] = {VPNProtocolType::automatic, VPNProtocolType::ikev2,
                                         VPNProtocolType::ovpnUdp, VPNProtocolType::ovpnTcp};
}  // namespace

const char* VPNProtocolViewController::titleKey(VPNProtocolType type) {
    switch (type) {
        case VPNProtocolType::automatic: return "automatic_protocol";
        case VPNProtocolType::ikev2: return "ikev2_protocol";
        case VPNProtocolType::ovpnUdp: return "ovpn_udp_protocol";
        case VPNProtocolType::ovpnTcp: return "ovpn_tcp_protocol";
    }
    // Reached only for a value outside the enum, which is shown as automatic.
    return "automatic_protocol";
}

const char* VPNProtocolViewController::descriptionKey(VPNProtocolType type) {
    switch (type) {
        case VPNProtocolType::automatic: return "automatic_protocol_description";
        case VPNProtocolType::ikev2: return "ikev2_protocol_description";
        case VPNProtocolType::ovpnUdp: return "ovpn_udp_protocol_description";
        // The key is spelt this way in every localisation table.
        case VPNProtocolType::ovpnTcp: return "ovpn_tcp_protocol_descriptiopn";
    }
    return "automatic_protocol_description";
}

VPNProtocolViewController::VPNProtocolViewController(AppSettings& appSettings,
                                                     const ConnectionHelperProtocol& connectionHelper,
                                                     TelemetraMaker makeTelemetra,
                                                     platform::NotificationCenter& center, QWidget* parent)
    : QWidget(parent),
      appSettings_(appSettings),
      connectionHelper_(connectionHelper),
      makeTelemetra_(std::move(makeTelemetra)),
      center_(center),
      containerStackView_(new QVBoxLayout(this)) {
    containerStackView_->setContentsMargins(20, 20, 20, 20);
    containerStackView_->setSpacing(20);
    for (const auto type : kAllTypes) {
        auto* row = new VPNProtocolView(this);
        row->type = type;
        row->radioButton()->setText(text(titleKey(type)));
        row->setDescription(text(descriptionKey(type)));
        // Turns null when the screen is destroyed, so a late click does nothing.
        QPointer<VPNProtocolViewController> self(this);
        row->onClick = [self](QWidget&, VPNProtocolType clicked) {
            if (self) self->didSelect(clicked);
        };
        containerStackView_->addWidget(row);
        vpnProtocolTypeViews_.push_back(row);
    }
    containerStackView_->addStretch(1);

    // Only marks the stored type. Calling apply here would store it again and post
    // gatewaysMustChange each time the tab is opened.
    select(appSettings_.vpnProtocol());
    if (makeTelemetra_) {
        if (auto telemetra = makeTelemetra_())
            telemetra->send(TelemetraEvent::preferences(TelemetraAction::openVPNProtocolPreferences));
    }
}

void VPNProtocolViewController::select(VPNProtocolType type) {
    // Sets every row, not just the new one, since a click has already toggled its button: with
    // IKEv2 on and UDP clicked, both are on until this runs, and a click on IKEv2 itself leaves
    // none on.
    for (auto* row : vpnProtocolTypeViews_) row->radioButton()->setChecked(rawValue(row->type) == rawValue(type));
}

void VPNProtocolViewController::didSelect(VPNProtocolType type) {
    const auto status = connectionHelper_.status().kind();
    const bool active = status == VPNStatus::Case::connected || status == VPNStatus::Case::connecting;
    // Connected or connecting with IKEv2 picked asks first; automatic is applied without asking in
    // any state, and so is every type when no tunnel is up or coming up.
    if (!active || type == VPNProtocolType::automatic) {
        apply(type);
        return;
    }
    // While the member is asked, the choice being confirmed is the one radio button on.
    select(type);
    // The screen may be gone by the time a button of the alert is pressed.
    QPointer<VPNProtocolViewController> self(this);
    showAlert(this, text("vpn_protocol_change_title"), text("vpn_protocol_change_message"), AlertStyle::warning,
              {AlertButton{text("ok"),
                           [self, type] {
                               if (self) self->apply(type);
                           }},
               AlertButton{text("cancel"), [self] {
                               // Nothing was stored while asking, so this still reads the earlier
                               // type and puts its mark back.
                               if (self) self->select(self->appSettings_.vpnProtocol());
                           }}});
}

void VPNProtocolViewController::apply(VPNProtocolType type) {
    select(type);
    // Stored before the post, so an observer that reads the setting when notified finds the new
    // type.
    appSettings_.setVpnProtocol(type);
    center_.post(NotificationName::gatewaysMustChange);
    if (makeTelemetra_) {
        // The text holds the localized title, so it follows the language in use: a title "IKEv2"
        // gives "Selected IKEv2".
        if (auto telemetra = makeTelemetra_())
            telemetra->send(
                TelemetraEvent::vpnProtocol(TelemetraAction::selectVPNProtocol, "Selected " + localized(titleKey(type))));
    }
}

}  // namespace orbis
