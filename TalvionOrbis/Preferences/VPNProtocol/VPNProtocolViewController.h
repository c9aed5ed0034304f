#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QVBoxLayout>
#include <QWidget>

#include "VPN/VPNProtocolType.h"

namespace platform {
class NotificationCenter;
}

namespace orbis {

class AppSettings;
class ConnectionHelperProtocol;
class TelemetraHelper;
class VPNProtocolView;

// The VPN protocol tab: automatic, IKEv2, OpenVPN over UDP and over TCP. A choice is stored and
// the gateway list asked to rebuild ("gatewaysMustChange"); while a tunnel is up or coming up a
// specific protocol is confirmed first, because the tunnel then reconnects. Sends "Preferences" /
// "Open VPN Protocol preferences" when built.
class VPNProtocolViewController : public QWidget {
  public:
    using TelemetraMaker = std::function<std::shared_ptr<TelemetraHelper>()>;

    // The references must outlive the screen.
    VPNProtocolViewController(AppSettings& appSettings, const ConnectionHelperProtocol& connectionHelper,
                              TelemetraMaker makeTelemetra, platform::NotificationCenter& center,
                              QWidget* parent = nullptr);

    // Every row's radio button on exactly when its type is `type`.
    void select(VPNProtocolType type);
    void didSelect(VPNProtocolType type);
    void apply(VPNProtocolType type);

    const std::vector<VPNProtocolView*>& vpnProtocolTypeViews() const { return vpnProtocolTypeViews_; }
    static const char* titleKey(VPNProtocolType type);
    static const char* descriptionKey(VPNProtocolType type);

  private:
    AppSettings& appSettings_;
    const ConnectionHelperProtocol& connectionHelper_;
    TelemetraMaker makeTelemetra_;
    platform::NotificationCenter& center_;
    QVBoxLayout* containerStackView_;
    std::vector<VPNProtocolView*> vpnProtocolTypeViews_;
};

}  // namespace orbis
