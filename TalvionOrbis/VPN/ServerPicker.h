#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "BackendClientKit/Location.h"
#include "BackendClientKit/ServerBundle.h"
#include "BackendClientKit/TechnologyIp.h"
#include "VPN/RandomSource.h"

namespace orbis {

// Auto-connect's choice of a gateway when none is configured: the bundle of a random IKEv2 address
// from the nearest 100 km band. Main thread.
class ServerPicker {
public:
    // One band while addresses are grouped.
    struct ServersGroup {
        std::vector<std::shared_ptr<BackendClientKit::TechnologyIp>> servers;
        std::int64_t distance = 0;
    };

    explicit ServerPicker(std::shared_ptr<RandomSource> random);

    // No bundles: none; one: that bundle, whatever it offers. Several: each bundle with an
    // identifier offers one IKEv2 address (a random one of its nearest band; a later bundle with
    // the same identifier replacing an earlier one); one of those, again from their nearest band,
    // is picked at random and the first bundle with its identifier is the answer. None when no
    // bundle offers an IKEv2 address. Without a usable location the bands play no part.
    std::shared_ptr<BackendClientKit::ServerBundle> nearestBundle(
        const std::vector<std::shared_ptr<BackendClientKit::ServerBundle>>& bundles,
        const BackendClientKit::Location* near) const;

private:
    using Addresses = std::vector<std::shared_ptr<BackendClientKit::TechnologyIp>>;

    std::shared_ptr<BackendClientKit::TechnologyIp> ikev2Address(const BackendClientKit::ServerBundle& bundle,
                                                                 const BackendClientKit::Location* near) const;
    // The addresses of the nearest band; empty when no address forms a band.
    static Addresses nearestBand(const Addresses& addresses, const BackendClientKit::Location& near);

    std::shared_ptr<RandomSource> random_;
};

}  // namespace orbis
