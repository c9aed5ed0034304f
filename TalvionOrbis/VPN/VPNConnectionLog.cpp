/*
 * Keeps the connection history as two values in the user defaults, a JSON dictionary of technology
 * names per network and the encoded last server. A save reads the whole dictionary, changes the
 * current network's entry and writes everything back, so what the reader drops is gone from the
 * store after the next save.
 */
#include "VPN/VPNConnectionLog.h"

#include <nlohmann/json.hpp>

#include "wifi/SsidText.h"

namespace orbis {

using BackendClientKit::ServerProtocol;

VPNConnectionLog::VPNConnectionLog(platform::UserDefaults& defaults,
                                   std::shared_ptr<const platform::wifi::SSIDProviderProtocol> ssidProvider)
    : defaults_(defaults), ssidProvider_(std::move(ssidProvider)) {}

VPNConnectionLog::SsidLog VPNConnectionLog::ssidLog() const {
    const auto stored = defaults_.object(kSsidLogKey);
    if (!stored || !stored->is_object()) return {};
    SsidLog log;
    for (const auto& [name, names] : stored->items()) {
        // One malformed entry voids the whole log, not just its own network; an unknown technology
        // name below costs only itself.
        if (!names.is_array()) return {};
        std::vector<ServerProtocol> history;
        for (const auto& technology : names) {
            if (!technology.is_string()) return {};
            if (auto protocol = BackendClientKit::serverProtocolFromRawValue(technology.get_ref<const std::string&>()))
                history.push_back(*protocol);
        }
        log[platform::wifi::ssidFromDisplayText(name)] = std::move(history);
    }
    return log;
}

std::optional<Server> VPNConnectionLog::lastServer() const {
    const auto bytes = defaults_.data(kLastServerKey);
    if (!bytes) return std::nullopt;
    return Server::decoded(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

void VPNConnectionLog::save(const std::optional<Server>& server) {
    if (!server || !ssidProvider_) return;
    const auto ssid = ssidProvider_->ssid();
    if (!ssid) return;

    auto log = ssidLog();
    // A network seen for the first time gets an empty history here. With 10 entries stored, the
    // loop removes the oldest one and the append brings the count back to 10.
    auto history = log[*ssid];
    while (history.size() >= kMaximumHistory) history.erase(history.begin());
    history.push_back(server->serverProtocol());
    log[*ssid] = std::move(history);

    nlohmann::json stored = nlohmann::json::object();
    for (const auto& [name, technologies] : log) {
        auto names = nlohmann::json::array();
        for (auto technology : technologies) names.push_back(BackendClientKit::rawValue(technology));
        stored[platform::wifi::ssidDisplayText(name)] = std::move(names);
    }
    defaults_.set(kSsidLogKey, std::move(stored));

    // Encoding can throw, for example on text that is not UTF-8. The older server is then removed,
    // so it cannot pass for the one just connected.
    try {
        const auto encoded = server->encoded();
        defaults_.setData(kLastServerKey, std::vector<std::uint8_t>(encoded.begin(), encoded.end()));
    } catch (const nlohmann::json::exception&) {
        defaults_.remove(kLastServerKey);
    }
}

}  // namespace orbis
