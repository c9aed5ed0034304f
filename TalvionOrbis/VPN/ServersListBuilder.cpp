#include "VPN/ServersListBuilder.h"

#include <algorithm>
#include <limits>

#include "Shared/API/LocationDistance.h"
#include "VPN/DistanceBand.h"
#include "VPN/ServerBundleQueries.h"

namespace orbis {

using BackendClientKit::Location;
using BackendClientKit::ServerBundle;

namespace {
// Puts the servers in the order of `position` (a permutation of their indices: the server at
// k is to be the one now at position[k]), in place, following each cycle of the permutation once.
std::vector<Server> inOrder(std::vector<Server>& servers, std::vector<std::size_t>& position) {
    constexpr auto kDone = std::numeric_limits<std::size_t>::max();
    for (std::size_t start = 0; start < servers.size(); ++start) {
        if (position[start] == kDone || position[start] == start) continue;
        Server held = std::move(servers[start]);
        std::size_t k = start;
        while (position[k] != start) {
            const std::size_t from = position[k];
            servers[k] = std::move(servers[from]);
            position[k] = kDone;
            k = from;
        }
        servers[k] = std::move(held);
        position[k] = kDone;
    }
    return std::move(servers);
}
}  // namespace

ServersListBuilder::ServersListBuilder(std::shared_ptr<RandomSource> random) : random_(std::move(random)) {}

std::vector<Server> ServersListBuilder::ordered(std::vector<Server> servers, const Location& near) const {
    // Each server's band; servers without usable coordinates go after every band. Bands are few (a
    // hundred per 10,000 km), so a counting sort by band keeps each band's servers in the order they
    // came, as if appended band by band, in linear time.
    std::vector<std::int64_t> bands(servers.size());
    std::int64_t lastBand = -1;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const auto& location = servers[i].location();
        const auto band = distanceBand(location ? &*location : nullptr, &near);
        bands[i] = band ? *band / 100 : -1;
        lastBand = std::max(lastBand, bands[i]);
    }
    const auto unlocatedSlot = static_cast<std::size_t>(lastBand + 1);
    const auto slot = [&](std::size_t i) { return bands[i] < 0 ? unlocatedSlot : static_cast<std::size_t>(bands[i]); };
    std::vector<std::size_t> starts(unlocatedSlot + 2, 0);
    for (std::size_t i = 0; i < servers.size(); ++i) ++starts[slot(i) + 1];
    for (std::size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];

    std::vector<std::size_t> position(servers.size());
    auto next = starts;
    for (std::size_t i = 0; i < servers.size(); ++i) position[next[slot(i)]++] = i;
    // Then each band (and the unlocated tail) is shuffled on its own; the servers move once.
    for (std::size_t k = 0; k + 1 < starts.size(); ++k) random_->shuffle(position, starts[k], starts[k + 1]);
    return inOrder(servers, position);
}

std::vector<Server> ServersListBuilder::shuffled(std::vector<Server> servers) const {
    std::vector<std::size_t> position(servers.size());
    for (std::size_t i = 0; i < position.size(); ++i) position[i] = i;
    random_->shuffle(position);
    return inOrder(servers, position);
}

std::optional<ServerLists> ServersListBuilder::serversFor(const ServerBundle& bundle, const Location* near) const {
    auto lists = servers(bundle);
    if (!lists || lists->empty()) return std::nullopt;
    for (auto& [technology, list] : *lists) {
        if (isComplete(near)) {
            list = ordered(std::move(list), *near);
        } else {
            list = shuffled(std::move(list));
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
