/*
 * Keeps one cursor per technology and wraps it once it has passed the end of the list.
 */
#include "VPN/ServersRotator.h"

#include "VPN/VPNErrorException.h"

namespace orbis {

using BackendClientKit::ServerProtocol;

void ServersRotator::reset() {
    connectCounts = {{ServerProtocol::ikev2, 0}, {ServerProtocol::tcp, 0}, {ServerProtocol::udp, 0}};
}

Server ServersRotator::nextServer(const std::vector<Server>& list, ServerProtocol technology) {
    if (list.empty()) throw VPNErrorException(VPNError::noAvailableServers);
    auto it = connectCounts.find(technology);
    // With three servers the stored index becomes 1, 2, then 3, which fails the bound and restarts
    // at 0.
    const std::size_t index = it != connectCounts.end() && it->second < list.size() ? it->second : 0;
    connectCounts[technology] = index + 1;
    return list[index];
}

}  // namespace orbis
