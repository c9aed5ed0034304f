// Saving and reading back a server catalogue of 10,000 servers: "private" with 100 gateways, and
// "shared" → "countries" with 99 countries of 100 servers each; every server offers two
// technologies with one located address each.
#include <benchmark/benchmark.h>

#include "DB/LocalDatabase.h"
#include "DB/Storages/ServerBundlesStorage.h"
#include "testing/TestSupport.h"

namespace {

namespace bck = BackendClientKit;
using Bundles = orbis::ServerBundlesStorage::Bundles;

std::shared_ptr<bck::ServerBundle> server(std::int64_t id) {
    std::vector<std::shared_ptr<bck::Technology>> technologies;
    for (const char* protocol : {"ikev2_ipsec", "openvpn_udp"}) {
        auto ip = std::make_shared<bck::TechnologyIp>(id, "198.51.100." + std::to_string(id % 250), 4,
                                                      std::make_shared<bck::Location>(48.0 + id % 10, 11.0));
        technologies.push_back(std::make_shared<bck::Technology>(protocol, "s" + std::to_string(id) + ".example.net",
                                                                 std::vector{ip}));
    }
    return std::make_shared<bck::ServerBundle>(id, "server-" + std::to_string(id), "Server " + std::to_string(id),
                                               "server", std::move(technologies), std::nullopt);
}

Bundles catalogue() {
    std::int64_t next = 1000;
    Bundles gateways;
    for (int i = 0; i < 100; ++i) gateways.push_back(server(next++));
    Bundles countries;
    for (int c = 0; c < 99; ++c) {
        Bundles servers;
        for (int i = 0; i < 100; ++i) servers.push_back(server(next++));
        countries.push_back(std::make_shared<bck::ServerBundle>(100 + c, "country-" + std::to_string(c), std::nullopt,
                                                                "country", std::nullopt, std::move(servers)));
    }
    auto countriesBundle = std::make_shared<bck::ServerBundle>(3, "countries", std::nullopt, "filtration", std::nullopt,
                                                               std::move(countries));
    return {std::make_shared<bck::ServerBundle>(1, "private", std::nullopt, "filtration", std::nullopt, gateways),
            std::make_shared<bck::ServerBundle>(2, "shared", std::nullopt, "filtration", std::nullopt,
                                                Bundles{countriesBundle})};
}

struct Fixture {
    platform::testing::TemporaryHome home;
    orbis::LocalDatabase database;
    orbis::ServerBundlesStorage storage{database};
    Bundles tree = catalogue();

    void save() {
        if (!database.save([&](orbis::DatabaseConnection* c) { orbis::ServerBundlesStorage::save(tree, c); })) {
            throw std::runtime_error("save failed");
        }
    }
};

void BM_SaveCatalogue(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) f.save();
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_SaveCatalogue)->Unit(benchmark::kMillisecond)->UseRealTime();  // the write runs on the database queue

void BM_ReadEveryBundle(benchmark::State& state) {
    Fixture f;
    f.save();
    for (auto _ : state) benchmark::DoNotOptimize(f.storage.bundles(std::nullopt, std::nullopt));
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ReadEveryBundle)->Unit(benchmark::kMillisecond);

void BM_SharedCountryBundles(benchmark::State& state) {
    Fixture f;
    f.save();
    for (auto _ : state) benchmark::DoNotOptimize(f.storage.sharedCountryBundles());
}
BENCHMARK(BM_SharedCountryBundles)->Unit(benchmark::kMillisecond);

void BM_BundleById(benchmark::State& state) {
    Fixture f;
    f.save();
    for (auto _ : state) benchmark::DoNotOptimize(f.storage.bundle(10999));
}
BENCHMARK(BM_BundleById)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
