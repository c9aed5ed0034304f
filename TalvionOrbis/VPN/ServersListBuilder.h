#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "BackendClientKit/Location.h"
#include "BackendClientKit/ServerBundle.h"
#include "VPN/RandomSource.h"
#include "VPN/Server.h"

namespace orbis {

// Turns a gateway into a connect run's server lists, nearest first. Main thread; keeps no state
// beyond its random source.
class ServersListBuilder {
public:
    explicit ServersListBuilder(std::shared_ptr<RandomSource> random);

    // The lists of one bundle; none when it offers no server list at all. Without a member
    // location (or with one lacking a coordinate) each list is shuffled. With one, each list is
    // ordered by 100 km bands, nearest first, shuffled inside each band; servers without usable
    // coordinates follow the bands, shuffled among themselves.
    std::optional<ServerLists> serversFor(const BackendClientKit::ServerBundle& bundle,
                                          const BackendClientKit::Location* near) const;

    // The lists of the best of several bundles. One bundle: its lists. Without a usable member
    // location: the lists of one bundle picked at random. With one: of the bundles that have an id
    // and lists (a later bundle with the same id replacing an earlier one), the one whose nearest
    // list head is nearest; a bundle without any located list head comes last.
    std::optional<ServerLists> serversForBestOf(const std::vector<std::shared_ptr<BackendClientKit::ServerBundle>>& bundles,
                                                const BackendClientKit::Location* near) const;

private:
    std::vector<Server> ordered(std::vector<Server> servers, const BackendClientKit::Location& near) const;
    std::vector<Server> shuffled(std::vector<Server> servers) const;

    std::shared_ptr<RandomSource> random_;
};

}  // namespace orbis
