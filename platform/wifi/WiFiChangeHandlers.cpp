/*
 * Keeps handlers in the order they were added and calls them with an SSID, through entries whose
 * copies share one callable and one alive flag.
 */
#include "wifi/WiFiChangeHandlers.h"

#include <algorithm>

namespace platform::wifi {

WiFiNetworkSource::HandlerId WiFiChangeHandlers::add(WiFiNetworkSource::Handler handler) {
    entries_.push_back({++lastId_, std::make_shared<WiFiNetworkSource::Handler>(std::move(handler)),
                        std::make_shared<bool>(true)});
    return lastId_;
}

void WiFiChangeHandlers::remove(WiFiNetworkSource::HandlerId id) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
    if (it == entries_.end()) return;
    *it->alive = false;
    entries_.erase(it);
}

void WiFiChangeHandlers::deliver(const std::optional<std::string>& ssid) {
    // The copies share their alive flags with entries_, so a remove() during this loop still stops
    // a handler whose turn has not come.
    const auto snapshot = entries_;
    for (const auto& entry : snapshot) {
        if (*entry.alive) (*entry.handler)(ssid);
    }
}

}  // namespace platform::wifi
