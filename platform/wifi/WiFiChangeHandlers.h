#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wifi/WiFiNetworkSource.h"

namespace platform::wifi {

// The handler list behind a WiFiNetworkSource. Delivery works on a snapshot, so a handler may add
// or remove handlers (itself included) while a change is reported; a removed handler is not called
// again. Used on one thread.
class WiFiChangeHandlers {
public:
    WiFiNetworkSource::HandlerId add(WiFiNetworkSource::Handler handler);
    void remove(WiFiNetworkSource::HandlerId id);
    void deliver(const std::optional<std::string>& ssid);
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        WiFiNetworkSource::HandlerId id;
        std::shared_ptr<WiFiNetworkSource::Handler> handler;
        std::shared_ptr<bool> alive;
    };
    std::vector<Entry> entries_;
    WiFiNetworkSource::HandlerId lastId_ = 0;
};

}  // namespace platform::wifi
