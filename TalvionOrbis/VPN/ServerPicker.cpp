/*
 * Picks an address or a bundle from the nearest distance band, with chance deciding among equals.
 * nearestBundle lets ikev2Address choose one address per bundle identifier, narrows those to the
 * nearest band, draws one and maps it back to its bundle. When no distance can be told, the whole
 * set stays in the draw. Every draw goes through random_, so the order of the draws matters to a
 * source that fixes them.
 */
#include "VPN/ServerPicker.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "BackendClientKit/ServerProtocol.h"
#include "VPN/DistanceBand.h"

namespace orbis {

using BackendClientKit::Location;
using BackendClientKit::ServerBundle;
using BackendClientKit::TechnologyIp;

ServerPicker::ServerPicker(std::shared_ptr<RandomSource> random) : random_(std::move(random)) {}

// Finds the lowest band in one pass. With bands 3, 1, 1, 2 the group starts at 3, restarts at the
// first 1, takes the second 1 and ignores the 2, leaving two addresses. Entries must not be null;
// both callers drop nulls first.
ServerPicker::Addresses ServerPicker::nearestBand(const Addresses& addresses, const Location& near) {
    std::optional<ServersGroup> nearest;
    for (const auto& address : addresses) {
        const auto band = distanceBand(address->location.get(), &near);
        if (!band) continue;
        // A nearer band starts an empty group and the next line adds this address to it, so
        // `nearest` is always set when that line reads it.
        if (!nearest || *band < nearest->distance) nearest = ServersGroup{{}, *band};
        if (*band == nearest->distance) nearest->servers.push_back(address);
    }
    return nearest ? std::move(nearest->servers) : Addresses{};
}

std::shared_ptr<TechnologyIp> ServerPicker::ikev2Address(const ServerBundle& bundle, const Location* near) const {
    Addresses addresses;
    if (bundle.technologies) {
        const auto ikev2 = BackendClientKit::rawValue(BackendClientKit::ServerProtocol::ikev2);
        for (const auto& technology : *bundle.technologies) {
            if (!technology || technology->identifier != ikev2 || !technology->ips) continue;
            for (const auto& ip : *technology->ips)
                if (ip) addresses.push_back(ip);
        }
    }
    if (addresses.empty()) return nullptr;
    if (near != nullptr) {
        // An empty band means no address had a known distance; the full list is then kept.
        if (auto band = nearestBand(addresses, *near); !band.empty()) addresses = std::move(band);
    }
    // The list is not empty here, which meets uniform's need for a bound of at least 1.
    return addresses[random_->uniform(addresses.size())];
}

std::shared_ptr<ServerBundle> ServerPicker::nearestBundle(const std::vector<std::shared_ptr<ServerBundle>>& bundles,
                                                          const Location* near) const {
    if (bundles.empty()) return nullptr;
    // A lone bundle is returned as it is, without a look at its addresses and without a random
    // draw.
    if (bundles.size() == 1) return bundles.front();

    // A vector keeps the identifiers in the order first met, so the same draws lead to the same
    // pick; the search per bundle is linear.
    std::vector<std::pair<std::string, std::shared_ptr<TechnologyIp>>> kept;
    for (const auto& bundle : bundles) {
        if (!bundle || !bundle->identifier) continue;
        auto address = ikev2Address(*bundle, near);
        if (!address) continue;
        auto same = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.first == *bundle->identifier; });
        if (same != kept.end()) {
            // For a repeated identifier the later address replaces the earlier one but keeps its
            // place, so the identifier has one chance in the draw, not two.
            same->second = std::move(address);
        } else {
            kept.emplace_back(*bundle->identifier, std::move(address));
        }
    }
    Addresses candidates;
    for (const auto& k : kept) candidates.push_back(k.second);
    if (near != nullptr) {
        if (auto band = nearestBand(candidates, *near); !band.empty()) candidates = std::move(band);
    }
    if (candidates.empty()) return nullptr;
    const auto& picked = candidates[random_->uniform(candidates.size())];

    // The drawn address came out of `kept`, so its entry is there to be found. The match is by
    // value: among equal addresses the first entry decides.
    const auto owner = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return *k.second == *picked; });
    const auto bundle = std::find_if(bundles.begin(), bundles.end(),
                                     [&](const auto& b) { return b && b->identifier == owner->first; });
    return bundle != bundles.end() ? *bundle : nullptr;
}

}  // namespace orbis
