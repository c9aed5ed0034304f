// The popover's main view reloading its gateway list (MainViewController::loadGateways: both
// sections read from the database, the shared gateways sorted by distance from the located member,
// and every row's cell made and laid out), drawn offscreen.
// Goal: 50 gateways (25 of the organization, 25 shared) within one 16 ms frame on 2 cores;
// 500 (250 + 250) is reported beside it.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "Core/AppSettings.h"
#include "DB/LocalDatabase.h"
#include "DB/Storages/ServerBundlesStorage.h"
#include "DB/Storages/UsersStorage.h"
#include "Main/GatewaysDataProvider.h"
#include "Main/MainViewController.h"
#include "defaults/UserDefaults.h"
#include "testing/TestSupport.h"
#include "tests/support/AppTestDoubles.h"
#include "workspace/testing/RecordingWorkspace.h"

namespace {

namespace bck = BackendClientKit;
using namespace orbis;
using Bundles = ServerBundlesStorage::Bundles;

std::shared_ptr<bck::ServerBundle> gateway(std::int64_t id, const std::string& identifier) {
    auto ip =
        std::make_shared<bck::TechnologyIp>(id, "198.51.100." + std::to_string(id % 250), 4,
                                            std::make_shared<bck::Location>(40.0 + id % 20, 2.0 + id % 17));
    std::vector<std::shared_ptr<bck::Technology>> technologies{
        std::make_shared<bck::Technology>("openvpn_udp", std::nullopt, std::vector{ip})};
    return std::make_shared<bck::ServerBundle>(id, identifier, "Gateway " + std::to_string(id), "gateway",
                                               std::move(technologies), std::nullopt);
}

// Organization ids start at 1000 and shared ids at 5000, so they stay distinct up to 4000 gateways
// per section.
Bundles catalogue(int perSection) {
    static const char* codes[] = {"de", "fr", "us", "jp", "br", "za", "se", "xx"};
    Bundles organization, shared;
    for (int i = 0; i < perSection; ++i)
        organization.push_back(gateway(1000 + i, "org-" + std::to_string(i)));
    // The eight codes repeat, so identifiers are not unique here: ids 5003 and 5011 are both "jp".
    // Only the id tells such gateways apart.
    for (int i = 0; i < perSection; ++i) shared.push_back(gateway(5000 + i, codes[i % 8]));
    auto filtration = [](std::int64_t id, const char* identifier, Bundles children) {
        return std::make_shared<bck::ServerBundle>(id, identifier, identifier, "filtration", std::nullopt,
                                                   std::move(children));
    };
    // Organization gateways hang directly under "private", while the shared ones sit one level
    // deeper, under "shared" and then "countries".
    return {filtration(1, "private", organization),
            filtration(2, "shared", {filtration(3, "countries", shared)})};
}

struct LocatedMember final : UsersStorageProtocol {
    // The fixed point from which distances to the shared gateways are measured.
    std::optional<B2BUser> currentUser() const override {
        return B2BUser{
            "member-1",  "Member", std::nullopt, std::nullopt, std::make_shared<bck::Location>(48.1, 11.6),
            std::nullopt};
    }
};
// Reports no update and starts none, so no refresh joins the timed reload.
struct Idle final : GatewaysRefresher {
    bool updateInProgress() const override { return false; }
    bool isWaitingForUpdate() const override { return false; }
    void refreshNow() override {}
};
struct Helper final : ConnectionHelperProtocol {
    // "5003" is the id of the fourth shared gateway (5000 + 3) as text; it exists in both sizes
    // run, 25 and 250 per section.
    VPNStatus status() const override {
        return VPNStatus::connected("5003", std::nullopt, std::nullopt, std::nullopt);
    }
    void connect(std::shared_ptr<bck::ServerBundle>, bool) override {}
    void reconnectIfDisconnectionIsUnexpected(std::shared_ptr<bck::ServerBundle>) override {}
    void disconnect() override {}
};
struct Silent final : MainScreenAnalytics {
    void sendScreenEvent(const std::string&) override {}
    void sendGatewayEvent(TelemetraAction, const std::shared_ptr<bck::ServerBundle>&) override {}
    void sendConnectionStateEvent(const GatewayConnectionState&, bool) override {}
};

void BM_LoadGateways(benchmark::State& state) {
    platform::testing::TemporaryHome home;
    LocalDatabase database;
    ServerBundlesStorage storage(database);
    const Bundles bundles = catalogue(static_cast<int>(state.range(0)) / 2);
    // Filled before the loop, so the timing covers reads of the database but not this write.
    database.save([&](DatabaseConnection* c) { ServerBundlesStorage::save(bundles, c); });
    platform::UserDefaults defaults(home.path() / "defaults.json");
    platform::NotificationCenter center;
    AppSettings settings(defaults, center);
    LocatedMember users;
    GatewaysDataProvider provider(storage, users, settings);
    Idle refresher;
    orbis::testing::SettableAppState appState;
    Helper helper;
    Silent analytics;
    platform::workspace::testing::RecordingWorkspace workspace;
    // Declared after everything it is given, so it is destroyed first, while those objects still
    // exist.
    MainViewController view(provider, refresher, appState, helper, {}, analytics,
                            {workspace, "https://help.example.test", {}, {}, {}}, center);
    view.show();
    for (auto _ : state) {
        // The reload alone would leave painting out of the figure; grab() renders the widget into
        // a pixmap within the same iteration.
        view.loadGateways();
        benchmark::DoNotOptimize(view.grab());
    }
    state.counters["rows"] = static_cast<double>(view.items().size());
}
BENCHMARK(BM_LoadGateways)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform plugin when constructed. A non-empty
    // value from the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
