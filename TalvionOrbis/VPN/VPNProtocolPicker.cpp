/*
 * Builds the ordered list of technologies that a connect run tries. preparePolicy reads the
 * member's choice and, for the automatic choice, the Wi-Fi name and the connection log. It hands
 * them to the static policy, which works from its arguments alone, and then removes technologies
 * that have no servers. The result lands in connectPolicy, with connectCount back at 0 for the new
 * run.
 */
#include "VPN/VPNProtocolPicker.h"

#include <algorithm>

#include "VPN/VPNErrorException.h"

namespace orbis {

using BackendClientKit::ServerProtocol;

namespace {
constexpr auto ike = ServerProtocol::ikev2;
constexpr auto udp = ServerProtocol::udp;
constexpr auto tcp = ServerProtocol::tcp;

// Puts `times` copies of one technology in front of `tail`: repeated(udp, 5, {tcp, tcp, ike})
// gives eight entries, five udp, two tcp and one ike.
std::vector<ServerProtocol> repeated(ServerProtocol technology, std::size_t times, std::vector<ServerProtocol> tail) {
    std::vector<ServerProtocol> policy(times, technology);
    policy.insert(policy.end(), tail.begin(), tail.end());
    return policy;
}
}  // namespace

std::optional<ServerProtocol> technology(VPNProtocolType type) {
    switch (type) {
        case VPNProtocolType::automatic: return std::nullopt;
        case VPNProtocolType::ikev2: return ike;
        case VPNProtocolType::ovpnUdp: return udp;
        case VPNProtocolType::ovpnTcp: return tcp;
    }
    return std::nullopt;
}

VPNProtocolPicker::VPNProtocolPicker(std::shared_ptr<const VPNProtocolProvider> preferredProtocolProvider,
                                     std::shared_ptr<const VPNConnectionLog> connectionLog,
                                     std::shared_ptr<const platform::wifi::SSIDProviderProtocol> ssidProvider)
    : preferredProtocolProvider_(std::move(preferredProtocolProvider)),
      connectionLog_(std::move(connectionLog)),
      ssidProvider_(std::move(ssidProvider)) {}

std::vector<ServerProtocol> VPNProtocolPicker::policy(std::optional<ServerProtocol> preferred,
                                                      const VPNConnectionLog::SsidLog& log,
                                                      const std::optional<std::string>& ssid) {
    const std::vector<ServerProtocol> standard{ike, ike, udp, tcp};
    if (preferred) return {*preferred};
    if (!ssid || log.empty()) return standard;
    const auto entry = log.find(*ssid);
    if (entry == log.end() || entry->second.empty()) return standard;
    const auto& history = entry->second;
    const auto only = [&](ServerProtocol t) {
        return std::all_of(history.begin(), history.end(), [t](ServerProtocol h) { return h == t; });
    };
    // One ikev2 entry anywhere is enough, however short the history, so this test must come before
    // the size check: {tcp, ikev2} gives ten ike, then udp and tcp.
    if (std::find(history.begin(), history.end(), ike) != history.end()) return repeated(ike, 10, {udp, tcp});
    // Four udp entries still give the standard order; the fifth switches to the udp-first one.
    if (history.size() < 5) return standard;
    if (only(udp)) return repeated(udp, 5, {tcp, tcp, ike});
    if (only(tcp)) return repeated(tcp, 5, {udp, udp, ike});
    // Reached with five or more entries that are neither all udp nor all tcp, such as four udp and
    // one tcp.
    return {udp, udp, udp, tcp, udp, tcp, ike};
}

void VPNProtocolPicker::preparePolicy(const std::optional<ServerLists>& lists) {
    if (!lists) throw VPNErrorException(VPNError::noAvailableServers);
    const auto preferred = technology(preferredProtocolProvider_->vpnProtocol());
    // The network and its history matter only to the automatic choice.
    const auto ssid = !preferred && ssidProvider_ ? ssidProvider_->ssid() : std::nullopt;
    const auto log = !preferred && connectionLog_ ? connectionLog_->ssidLog() : VPNConnectionLog::SsidLog{};
    auto candidate = policy(preferred, log, ssid);
    // A technology missing from the lists and one with an empty list both go. With servers for udp
    // alone, ike, ike, udp, tcp shrinks to a single udp.
    std::erase_if(candidate, [&](ServerProtocol t) {
        const auto list = lists->find(t);
        return list == lists->end() || list->second.empty();
    });
    // Stored before the check, so that connectPolicy is empty when the throw below happens.
    connectPolicy = std::move(candidate);
    if (connectPolicy.empty()) throw VPNErrorException(VPNError::noAvailableServers);
    connectCount = 0;
}

bool VPNProtocolPicker::coversAllTechnologies() const {
    const auto has = [&](ServerProtocol t) { return std::find(connectPolicy.begin(), connectPolicy.end(), t) != connectPolicy.end(); };
    return has(ike) && has(udp) && has(tcp);
}

}  // namespace orbis
