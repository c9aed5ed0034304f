/*
 * Reads a backend bundle, whose parts may be absent, either as servers to try or as a yes or no
 * about a technology. Incomplete entries are skipped instead of failing the whole bundle. The two
 * answers can differ: servers checks each address, while supports is content with a non-empty
 * address list.
 */
#include "VPN/ServerBundleQueries.h"

namespace orbis {

using BackendClientKit::ServerProtocol;

std::optional<ServerLists> servers(const BackendClientKit::ServerBundle& bundle) {
    std::optional<ServerLists> lists;
    if (!bundle.technologies) return lists;
    for (const auto& technology : *bundle.technologies) {
        if (!technology || !technology->identifier || !technology->ips || technology->ips->empty()) continue;
        const auto protocol = BackendClientKit::serverProtocolFromRawValue(*technology->identifier);
        if (!protocol) continue;
        // The map is created before the addresses are checked, so a technology whose addresses are
        // all incomplete still gives a result, with an empty list.
        if (!lists) lists.emplace();
        auto& list = (*lists)[*protocol];
        list.reserve(list.size() + technology->ips->size());
        for (const auto& ip : *technology->ips) {
            if (!bundle.id || !ip || !ip->id || !ip->address) continue;
            std::optional<BackendClientKit::Location> location;
            if (ip->location) location = *ip->location;
            list.emplace_back(*ip->id, *bundle.id, *ip->address, std::move(location), *protocol);
        }
    }
    return lists;
}

bool supports(const BackendClientKit::ServerBundle& bundle, std::optional<ServerProtocol> technology) {
    if (!bundle.technologies) return false;
    const auto hasAddresses = [](const auto& t) { return t->ips && !t->ips->empty(); };
    for (const auto& t : *bundle.technologies) {
        if (!t) continue;
        if (!technology) {
            if (hasAddresses(t)) return true;
        } else if (t->identifier && *t->identifier == BackendClientKit::rawValue(*technology)) {
            return hasAddresses(t);
        }
    }
    return false;
}

}  // namespace orbis
