#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wifi/WiFiChangeHandlers.h"
#include "wifi/WiFiNetworkSource.h"

namespace platform::wifi {

// The Wi-Fi network as NetworkManager knows it, over D-Bus: the SSID of the active access point
// of the first Wi-Fi device (in NetworkManager's device order) that has one with a name. Every
// read asks NetworkManager afresh, so a read never gives a stale name; a call that NetworkManager
// does not answer within the call time-out counts as no answer.
//
// The watch follows the "ActiveAccessPoint" property of each Wi-Fi device, the devices that
// appear and go, and NetworkManager leaving or joining the bus. Only signals sent by the current
// owner of "org.freedesktop.NetworkManager" count.
class NetworkManagerWiFiSource final : public WiFiNetworkSource {
public:
    static constexpr std::chrono::milliseconds kDefaultCallTimeout{2000};

    // `busAddress` empty: the system bus; otherwise a D-Bus address (a private bus in tests). The
    // bus is reached on first use and again after a failed attempt.
    explicit NetworkManagerWiFiSource(const std::string& busAddress = {},
                                      std::chrono::milliseconds callTimeout = kDefaultCallTimeout);
    ~NetworkManagerWiFiSource() override;
    NetworkManagerWiFiSource(const NetworkManagerWiFiSource&) = delete;
    NetworkManagerWiFiSource& operator=(const NetworkManagerWiFiSource&) = delete;

    std::optional<std::string> ssid() const override;
    WatchResult addChangeHandler(Handler handler) override;
    void removeChangeHandler(HandlerId id) override;
    std::vector<std::string> watchedInterfaces() const override;

private:
    class Receiver;

    WiFiChangeHandlers handlers_;
    std::unique_ptr<Receiver> receiver_;
};

}  // namespace platform::wifi
