#pragma once

#include <optional>
#include <string>
#include <vector>

#include "wifi/WiFiChangeHandlers.h"
#include "wifi/WiFiNetworkSource.h"

namespace platform::wifi::testing {

// A Wi-Fi source the test drives: `currentSsid` is what ssid() gives, `watchError` makes the
// watch fail to start, and post() changes the network and reports it at once, on the calling thread.
class ManualWiFiNetworkSource final : public WiFiNetworkSource {
public:
    std::optional<std::string> ssid() const override {
        ++reads;
        return currentSsid;
    }

    WatchResult addChangeHandler(Handler handler) override {
        ++watchAttempts;
        if (watchError) return {0, watchError};
        return {handlers_.add(std::move(handler)), std::nullopt};
    }
    void removeChangeHandler(HandlerId id) override { handlers_.remove(id); }
    std::vector<std::string> watchedInterfaces() const override { return interfaces; }

    void post(std::optional<std::string> ssid) {
        currentSsid = std::move(ssid);
        handlers_.deliver(currentSsid);
    }
    std::size_t handlerCount() const { return handlers_.size(); }

    std::optional<std::string> currentSsid;
    std::optional<WatchError> watchError;
    std::vector<std::string> interfaces{"wlan0"};
    mutable int reads = 0;
    int watchAttempts = 0;

private:
    WiFiChangeHandlers handlers_;
};

}  // namespace platform::wifi::testing
