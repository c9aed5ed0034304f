#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/AppTestDoubles.h"
#include "BackendClientKit/Location.h"
#include "BackendClientKit/ServerBundle.h"
#include "BackendClientKit/Technology.h"
#include "BackendClientKit/TechnologyIp.h"
#include "VPN/Server.h"

namespace orbis::testing {

namespace bck = BackendClientKit;
using Bundle = std::shared_ptr<bck::ServerBundle>;
using Technology = std::shared_ptr<bck::Technology>;
using Address = std::shared_ptr<bck::TechnologyIp>;

// The member stands at 0°N 0°E; a server `km` kilometres due north of it is at km/111.195 °N
// (on the mean Earth radius the distance code uses), so 40 km is band 0 and 150 km band 100.
inline const bck::Location kMember{0.0, 0.0};
inline bck::Location kilometresNorth(double km) { return {km / 111.19508, 0.0}; }

inline Address address(std::optional<std::int64_t> id, std::optional<std::string> ip,
                       std::optional<bck::Location> location = std::nullopt) {
    return std::make_shared<bck::TechnologyIp>(id, std::move(ip), 4,
                                               location ? std::make_shared<bck::Location>(*location) : nullptr);
}
inline Address located(std::int64_t id, double km) {
    return address(id, "192.0.2." + std::to_string(id), kilometresNorth(km));
}
inline Technology technology(std::optional<std::string> identifier,
                             std::optional<std::vector<Address>> ips) {
    return std::make_shared<bck::Technology>(std::move(identifier), std::nullopt, std::move(ips));
}
inline Bundle bundle(std::optional<std::int64_t> id, std::optional<std::vector<Technology>> technologies,
                     std::optional<std::string> identifier = std::nullopt) {
    return std::make_shared<bck::ServerBundle>(id, std::move(identifier), std::nullopt, std::nullopt,
                                               std::move(technologies), std::nullopt);
}

inline Server server(std::int64_t id, bck::ServerProtocol protocol = bck::ServerProtocol::udp) {
    return Server(id, 1, "192.0.2." + std::to_string(id), std::nullopt, protocol);
}

// The ids of a list, in order.
inline std::vector<std::int64_t> ids(const std::vector<Server>& servers) {
    std::vector<std::int64_t> result;
    for (const auto& s : servers) result.push_back(s.id());
    return result;
}

}  // namespace orbis::testing
