#include "VPN/ServersListBuilder.h"

#include <algorithm>
#include <limits>

#include "Shared/API/LocationDistance.h"
#include "VPN/DistanceBand.h"
#include "VPN/ServerBundleQueries.h"

namespace orbis {

using BackendClientKit::Location;
using BackendClientKit::ServerBundle;

ServersListBuilder::ServersListBuilder(std::shared_ptr<RandomSource> random) : random_(std::move(random)) {}

std::vector<Server> ServersListBuilder::ordered(std::vector<Server> servers, const Location& near) const {
    std::vector<ServersGroup> groups;
    std::vector<Server> unlocated;
    for (auto& server : servers) {
        const auto band = distanceBand(server.location() ? &*server.location() : nullptr, &near);
        if (!band) {
            unlocated.push_back(std::move(server));
            continue;
        }
        auto group = std::find_if(groups.begin(), groups.end(), [&](const ServersGroup& g) { return g.distance == *band; });
        if (group == groups.end()) group = groups.insert(groups.end(), ServersGroup{{}, *band});
        group->servers.push_back(std::move(server));
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const ServersGroup& a, const ServersGroup& b) { return a.distance < b.distance; });
    std::vector<Server> result;
    result.reserve(servers.size());
    for (auto& group : groups) {
        random_->shuffle(group.servers);
        std::move(group.servers.begin(), group.servers.end(), std::back_inserter(result));
    }
    random_->shuffle(unlocated);
    std::move(unlocated.begin(), unlocated.end(), std::back_inserter(result));
    return result;
}

std::optional<ServerLists> ServersListBuilder::serversFor(const ServerBundle& bundle, const Location* near) const {
    auto lists = servers(bundle);
    if (!lists || lists->empty()) return std::nullopt;
    for (auto& [technology, list] : *lists) {
        if (isComplete(near)) {
            list = ordered(std::move(list), *near);
        } else {
            random_->shuffle(list);
        }
    }
    return lists;
}

std::optional<ServerLists> ServersListBuilder::serversForBestOf(const std::vector<std::shared_ptr<ServerBundle>>& bundles,
                                                                const Location* near) const {
    if (bundles.empty()) return std::nullopt;
    if (bundles.size() == 1) return bundles.front() ? serversFor(*bundles.front(), near) : std::nullopt;
    if (!isComplete(near)) {
        const auto& picked = bundles[random_->uniform(bundles.size())];
        return picked ? serversFor(*picked, nullptr) : std::nullopt;
    }

    struct Kept {
        std::int64_t id;
        ServerLists lists;
        double headDistance;
    };
    std::vector<Kept> kept;
    for (const auto& bundle : bundles) {
        if (!bundle || !bundle->id) continue;
        auto lists = serversFor(*bundle, near);
        if (!lists) continue;
        double head = std::numeric_limits<double>::max();
        for (const auto& [technology, list] : *lists) {
            if (list.empty() || !list.front().location()) continue;
            if (const auto metres = distance(*list.front().location(), near)) head = std::min(head, *metres);
        }
        auto same = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.id == *bundle->id; });
        if (same != kept.end()) {
            *same = Kept{*bundle->id, std::move(*lists), head};
        } else {
            kept.push_back({*bundle->id, std::move(*lists), head});
        }
    }
    if (kept.empty()) return std::nullopt;
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.headDistance < b.headDistance; });
    return std::move(kept.front().lists);
}

}  // namespace orbis
