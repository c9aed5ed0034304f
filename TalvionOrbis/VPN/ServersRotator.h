#pragma once

#include <map>
#include <vector>

#include "BackendClientKit/ServerProtocol.h"
#include "VPN/Server.h"

namespace orbis {

// Hands out a run's servers one at a time: each technology's list from its head to its end, then
// from the head again, independently of the other technologies.
class ServersRotator {
public:
    ServersRotator() { reset(); }

    // For each technology, the index of the next server to hand out.
    std::map<BackendClientKit::ServerProtocol, std::size_t> connectCounts;

    // Sets every technology back to the head of its list (at the start of every run).
    void reset();

    // The next server of `list`, the technology's list. Throws VPNErrorException
    // (noAvailableServers) when the list is empty.
    Server nextServer(const std::vector<Server>& list, BackendClientKit::ServerProtocol technology);
};

}  // namespace orbis
