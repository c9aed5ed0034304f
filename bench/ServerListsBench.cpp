// What a connect run computes before its first try, for a gateway of 10,000 servers on three
// technologies (3,334 IKEv2, 3,333 UDP, 3,333 TCP, spread over a few thousand kilometres, one in
// twenty without coordinates): the lists ordered by distance band, then the connect policy from
// the member's choice and the current network's history in the user defaults.
// The same again for the best of three gateways that hold 10,000 servers between them.
// Goal: under 5 ms per connect, for one gateway as for three.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "Core/AppSettings.h"
#include "VPN/ServersListBuilder.h"
#include "VPN/VPNConnectionLog.h"
#include "VPN/VPNProtocolPicker.h"
#include "testing/TestSupport.h"
#include "wifi/testing/ManualWiFiNetworkSource.h"

namespace {

namespace bck = BackendClientKit;

std::shared_ptr<bck::ServerBundle> gateway(std::int64_t id, std::size_t servers) {
    std::mt19937_64 random(static_cast<std::uint64_t>(id));
    std::uniform_real_distribution<double> latitude(35.0, 65.0), longitude(-10.0, 40.0);
    std::vector<std::shared_ptr<bck::TechnologyIp>> ips[3];
    for (std::size_t i = 0; i < servers; ++i) {
        auto location = i % 20 == 19 ? nullptr : std::make_shared<bck::Location>(latitude(random), longitude(random));
        ips[i % 3].push_back(std::make_shared<bck::TechnologyIp>(static_cast<std::int64_t>(i), "198.51.100." + std::to_string(i % 250),
                                                                 4, std::move(location)));
    }
    std::vector<std::shared_ptr<bck::Technology>> technologies;
    const char* names[] = {"ikev2_ipsec", "openvpn_udp", "openvpn_tcp"};
    for (int t = 0; t < 3; ++t) technologies.push_back(std::make_shared<bck::Technology>(names[t], std::nullopt, ips[t]));
    return std::make_shared<bck::ServerBundle>(id, "gw-" + std::to_string(id), std::nullopt, "gateway", technologies,
                                               std::nullopt);
}

struct World {
    platform::testing::TemporaryDirectory folder{"picking-bench"};
    platform::UserDefaults defaults{folder.path() / "defaults.json"};
    platform::NotificationCenter center;
    std::shared_ptr<orbis::AppSettings> settings = std::make_shared<orbis::AppSettings>(defaults, center);
    std::shared_ptr<platform::wifi::testing::ManualWiFiNetworkSource> wifi =
        std::make_shared<platform::wifi::testing::ManualWiFiNetworkSource>();
    orbis::VPNProtocolPicker picker{settings, std::make_shared<orbis::VPNConnectionLog>(defaults, wifi), wifi};
    orbis::ServersListBuilder builder{std::make_shared<orbis::SystemRandomSource>()};
    bck::Location member{48.1, 11.6};

    World() {
        // A network with a long history among many others.
        nlohmann::json log = nlohmann::json::object();
        for (int n = 0; n < 200; ++n) log["network-" + std::to_string(n)] = nlohmann::json(10, "openvpn_udp");
        defaults.set(orbis::VPNConnectionLog::kSsidLogKey, log);
        wifi->currentSsid = "network-7";
    }
};

void BM_ListsAndPolicyForOneGateway(benchmark::State& state) {
    World world;
    const auto bundle = gateway(1, 10000);
    for (auto _ : state) {
        auto lists = world.builder.serversFor(*bundle, &world.member);
        world.picker.preparePolicy(lists);
        benchmark::DoNotOptimize(lists);
    }
    state.counters["servers"] = 10000;
}
BENCHMARK(BM_ListsAndPolicyForOneGateway)->Unit(benchmark::kMillisecond);

void BM_ListsAndPolicyForTheBestOfThreeGateways(benchmark::State& state) {
    World world;
    const std::vector<std::shared_ptr<bck::ServerBundle>> bundles{gateway(1, 3334), gateway(2, 3333), gateway(3, 3333)};
    for (auto _ : state) {
        auto lists = world.builder.serversForBestOf(bundles, &world.member);
        world.picker.preparePolicy(lists);
        benchmark::DoNotOptimize(lists);
    }
    state.counters["servers"] = 10000;
}
BENCHMARK(BM_ListsAndPolicyForTheBestOfThreeGateways)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
