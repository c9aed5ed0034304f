#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BackendClientKit/ServerProtocol.h"
#include "VPN/Server.h"
#include "VPN/VPNConnectionLog.h"
#include "VPN/VPNProtocolType.h"
#include "wifi/SSIDProviderProtocol.h"

namespace orbis {

// Fixes a connect run's connect policy: the order in which it tries the technologies, one server
// per entry, wrapping after the last. The member's choice gives that one technology; the automatic
// choice follows what worked before on the current Wi-Fi network. Main thread.
class VPNProtocolPicker {
public:
    // `ssidProvider` may be null: then there is never a current network.
    VPNProtocolPicker(std::shared_ptr<const VPNProtocolProvider> preferredProtocolProvider,
                      std::shared_ptr<const VPNConnectionLog> connectionLog,
                      std::shared_ptr<const platform::wifi::SSIDProviderProtocol> ssidProvider);

    // Sets the policy for a run over `lists` (entries whose technology has no servers there are
    // removed, order and repeats kept) and connectCount to 0. Throws VPNErrorException
    // (noAvailableServers) when there are no lists or nothing is left of the policy; the policy is
    // then empty.
    void preparePolicy(const std::optional<ServerLists>& lists);

    // Whether the policy holds IKEv2, UDP and TCP, each at least once.
    bool coversAllTechnologies() const;

    // The policy before filtering: for a preferred technology, just that one; else by the current
    // network's history in `log`.
    static std::vector<BackendClientKit::ServerProtocol> policy(std::optional<BackendClientKit::ServerProtocol> preferred,
                                                                const VPNConnectionLog::SsidLog& log,
                                                                const std::optional<std::string>& ssid);

    // The current run's policy and the index of its next entry; the run advances connectCount.
    std::vector<BackendClientKit::ServerProtocol> connectPolicy;
    std::size_t connectCount = 0;

private:
    std::shared_ptr<const VPNProtocolProvider> preferredProtocolProvider_;
    std::shared_ptr<const VPNConnectionLog> connectionLog_;
    std::shared_ptr<const platform::wifi::SSIDProviderProtocol> ssidProvider_;
};

// The technology a protocol choice selects; none for the automatic choice.
std::optional<BackendClientKit::ServerProtocol> technology(VPNProtocolType type);

}  // namespace orbis
