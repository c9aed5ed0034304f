#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BackendClientKit/ServerProtocol.h"
#include "VPN/Server.h"
#include "defaults/UserDefaults.h"
#include "wifi/SSIDProviderProtocol.h"

namespace orbis {

// What worked where: for each Wi-Fi network the technologies of its last successful connects that
// tried all three (oldest first, at most 10), and the server of the last such connect, in the user
// defaults. Unreadable or foreign values read as empty or absent and are replaced by the next save.
// Main thread.
class VPNConnectionLog {
public:
    // A dictionary from the network's name to an array of technology names. Names are SSID text
    // (platform/wifi/SsidText.h): a name that is not UTF-8 is stored escaped, so the document stays
    // JSON and the network keeps its history.
    static constexpr const char* kSsidLogKey = "ssid-log";
    // The JSON form of the server (Server::encoded), stored as data.
    static constexpr const char* kLastServerKey = "last-server";
    static constexpr std::size_t kMaximumHistory = 10;

    // Histories by SSID (its bytes).
    using SsidLog = std::map<std::string, std::vector<BackendClientKit::ServerProtocol>>;

    // `ssidProvider` may be null: then there is never a current network.
    VPNConnectionLog(platform::UserDefaults& defaults, std::shared_ptr<const platform::wifi::SSIDProviderProtocol> ssidProvider);

    // Every network's history; names that are no technology are dropped, so a network may have an
    // empty one. Empty when the stored value is not a dictionary of arrays of text.
    SsidLog ssidLog() const;
    // The stored server; none when absent or undecodable.
    std::optional<Server> lastServer() const;
    // Records a successful connect to `server` on the current network (dropping the oldest entries
    // beyond 10) and stores it as the last server. Off Wi-Fi, or without a server, nothing is written.
    void save(const std::optional<Server>& server);

private:
    platform::UserDefaults& defaults_;
    std::shared_ptr<const platform::wifi::SSIDProviderProtocol> ssidProvider_;
};

}  // namespace orbis
