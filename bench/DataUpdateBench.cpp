// A server catalogue of 10,000 servers fetched from the loopback fake backend by the server-bundle
// manager, from the forced update to "serverBundlesDidChangeNotification": the answer is
// received, decoded, stored and announced. Besides the time per refresh it reports the longest
// stall of the main queue during the refresh (counter "max_main_stall_ms"), measured as the
// longest gap between turns of a 1 ms timer on the main thread. The main thread waits for each
// refresh in a Qt event loop, as the application's does (a polling wait with sleeps would add
// gaps of its own). Counter "main_cpu_ms" is the processor time the main thread spent per
// refresh: what is left of the stall beyond it is time the thread waited (for the disk, or for a
// processor on a loaded machine); counter "max_stall_cpu_ms" is the main thread's processor time
// within the longest stall, which tells the two apart for that stall.
//
// The popover's main view is open over the same database, as in the application: a refresh ends
// when the view shows the new catalogue, so that its reload (read on the view's own queue, shown on
// the main thread) is inside the measured stall. Counter "rows" is what the view lists.
//
// The catalogue: "private" with 100 gateways, and "shared" → "countries" with 99 countries of
// 100 servers each; every server offers two technologies with one located address each.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <ctime>

#include "BackendClientKit/DefaultRequestRetryExtension.h"
#include "Core/AppSettings.h"
#include "Core/DataUpdateManagers/ServerBundlesUpdateManager.h"
#include "Core/DataUpdateManagers/UserSessionManager.h"
#include "DB/LocalDatabase.h"
#include "DB/Storages/UserServicesCredentialsStorage.h"
#include "DB/Storages/UsersStorage.h"
#include "Main/GatewaysDataProvider.h"
#include "Main/MainViewController.h"
#include "Shared/API/API.h"
#include "Shared/API/APIFactory.h"
#include "Shared/API/B2BExtensions.h"
#include "Shared/API/ExceptionMapper.h"
#include "Shared/API/OrganizationManager.h"
#include "Telemetra/Telemetra.h"
#include "dispatch/Allocator.h"
#include "fakebackend/FakeBackend.h"
#include "keychain/testing/FakeKeychain.h"
#include "testing/ManualScheduler.h"
#include "testing/TestSupport.h"
#include "workspace/testing/RecordingWorkspace.h"

namespace {

using Clock = std::chrono::steady_clock;

// Processor time of the calling thread.
std::chrono::nanoseconds threadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}
using fakebackend::Answer;

std::string server(std::int64_t id) {
    std::string technologies;
    for (const char* protocol : {"ikev2_ipsec", "openvpn_udp"}) {
        if (!technologies.empty()) technologies += ",";
        technologies += R"({"identifier":")" + std::string(protocol) + R"(","hostname":"s)" + std::to_string(id) +
                        R"(.example.net","ips":[{"id":)" + std::to_string(id) + R"(,"address":"198.51.100.)" +
                        std::to_string(id % 250) + R"(","version":4,"location":{"latitude":)" +
                        std::to_string(48 + id % 10) + R"(,"longitude":11.0}}]})";
    }
    return R"({"id":)" + std::to_string(id) + R"(,"identifier":"server-)" + std::to_string(id) +
           R"(","name":"Server )" + std::to_string(id) + R"(","type":"server","technologies":[)" + technologies + "]}";
}

std::string catalogue() {
    std::int64_t next = 1000;
    std::string gateways;
    for (int i = 0; i < 100; ++i) gateways += (i ? "," : "") + server(next++);
    std::string countries;
    for (int c = 0; c < 99; ++c) {
        std::string servers;
        for (int i = 0; i < 100; ++i) servers += (i ? "," : "") + server(next++);
        countries += std::string(c ? "," : "") + R"({"id":)" + std::to_string(100 + c) + R"(,"identifier":"country-)" +
                     std::to_string(c) + R"(","type":"country","bundles":[)" + servers + "]}";
    }
    return R"([{"id":1,"identifier":"private","type":"filtration","bundles":[)" + gateways +
           R"(]},{"id":2,"identifier":"shared","type":"filtration","bundles":[{"id":3,"identifier":"countries","type":"filtration","bundles":[)" +
           countries + "]}]}]";
}

struct MemoryTokens final : orbis::TokensStorable {
    std::shared_ptr<BackendClientKit::Tokens> tokens() const override { return value; }
    void setTokens(const std::shared_ptr<BackendClientKit::Tokens>& tokens) override { value = tokens; }
    std::shared_ptr<BackendClientKit::Tokens> value =
        std::make_shared<BackendClientKit::Tokens>(std::nullopt, "access", "renew");
};

struct ProductionEnvironment final : orbis::EnvironmentStorable {
    std::optional<orbis::Environment> environment() const override { return orbis::Environment::prod; }
    void setEnvironment(std::optional<orbis::Environment>) override {}
};

struct NoVPN final : orbis::ConnectionHelperProtocol {
    orbis::VPNStatus status() const override { return orbis::VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt); }
    void connect(std::shared_ptr<BackendClientKit::ServerBundle>, bool) override {}
    void reconnectIfDisconnectionIsUnexpected(std::shared_ptr<BackendClientKit::ServerBundle>) override {}
    void disconnect() override {}
};

struct Disconnected final : orbis::AppStateSource {
    const orbis::AppState& currentState() const override { return state; }
    orbis::AppState state = orbis::AppState::disconnected(nullptr, std::nullopt, std::nullopt);
};
struct Idle final : orbis::GatewaysRefresher {
    bool updateInProgress() const override { return false; }
    bool isWaitingForUpdate() const override { return false; }
    void refreshNow() override {}
};
struct Silent final : orbis::MainScreenAnalytics {
    void sendScreenEvent(const std::string&) override {}
    void sendGatewayEvent(orbis::TelemetraAction,
                          const std::shared_ptr<BackendClientKit::ServerBundle>&) override {}
    void sendConnectionStateEvent(const orbis::GatewayConnectionState&, bool) override {}
};

struct NoDevice final : orbis::TelemetraDevice {
    std::optional<std::string> serialNumber() const override { return std::nullopt; }
    std::string systemVersion() const override { return "Debian GNU/Linux 12 (bookworm)"; }
    std::optional<std::string> storedCountryCode() const override { return std::nullopt; }
    std::optional<std::string> wifiCountryCode() const override { return std::nullopt; }
    std::optional<orbis::FrameSize> mainScreenSize() const override { return std::nullopt; }
    std::optional<std::string> bundleIdentifier() const override { return std::nullopt; }
    std::optional<orbis::FrameSize> mainWindowSize() const override { return std::nullopt; }
};

void BM_ServerCatalogueRefresh(benchmark::State& state) {
    platform::testing::TemporaryHome home;
    fakebackend::FakeBackend backend;
    const std::string body = catalogue();
    backend.setHandler("GET", "/api/v1/users/current/servers/bundles",
                       [&body](const fakebackend::RecordedRequest&) { return Answer::json(body); });

    platform::testing::ManualScheduler clock;
    platform::NotificationCenter center;
    platform::UserDefaults defaults(home.path() / "defaults.json");
    orbis::AppSettings settings(defaults, center);
    orbis::LocalDatabase database;
    orbis::UsersStorage users(database);
    database.save([](orbis::DatabaseConnection* c) {
        orbis::UsersStorage::save(orbis::B2BUser{"u-1", "Ada", "ada@example.org", std::nullopt, nullptr, "GB"}, c);
    });
    auto hosts = std::make_shared<const orbis::BackendHosts>(
        orbis::BackendHosts({backend.url("/auth"), backend.url("/api"), backend.url("/analytics")},
                            {backend.url("/auth"), backend.url("/api"), backend.url("/analytics")},
                            backend.caCertificateFile().string()));
    auto configuration = orbis::APIFactory::makeConfiguration(*hosts);
    MemoryTokens tokens;
    auto tokensExtension = std::make_shared<orbis::B2BTokensStorageExtension>(
        std::shared_ptr<orbis::TokensStorable>(&tokens, [](orbis::TokensStorable*) {}), center);
    orbis::API api(tokensExtension, std::make_shared<orbis::B2BTokensRefreshExtension>(configuration),
                   std::make_shared<orbis::ExceptionMapper>(),
                   std::make_shared<BackendClientKit::DefaultRequestRetryExtension>(),
                   std::make_shared<orbis::B2BUserAgentExtension>(), configuration, std::make_shared<ProductionEnvironment>(), hosts);
    NoVPN vpn;
    orbis::OrganizationManager organizations(api, settings);
    orbis::UserServicesCredentialsStorage credentials(
        database, std::make_shared<platform::keychain::testing::FakeKeychain>());
    orbis::UserSessionManager session(
        api, vpn, organizations, settings, database, users, tokens, credentials,
        [&] { return std::make_shared<orbis::Telemetra>(api, std::make_shared<NoDevice>(), clock); }, center);

    orbis::ServerBundlesStorage storage(database);
    orbis::GatewaysDataProvider provider(storage, users, settings);
    Idle refresher;
    Disconnected appState;
    Silent analytics;
    platform::workspace::testing::RecordingWorkspace workspace;
    orbis::MainViewController view(provider, refresher, appState, vpn, {}, analytics,
                                   {workspace, "https://help.example.test", {}, {}, {}}, center);
    view.show();
    int announced = 0;
    auto observation = platform::observe(center, orbis::NotificationName::serverBundlesDidChangeNotification,
                                         nullptr, [&](const platform::Notification&) { ++announced; });
    orbis::ServerBundlesUpdateManager manager(api, storage, database, session, {defaults, center, clock});
    if (!platform::testing::waitUntil(
            [&] { return announced == 1 && !view.isLoadingGatewaysInBackground(); },
            std::chrono::seconds(60))) {
        state.SkipWithError("the first refresh did not complete");
        return;
    }

    Clock::duration longestStall{};
    std::chrono::nanoseconds mainCpu{};
    Clock::time_point lastTick = Clock::now();
    // The main thread's processor time within the longest stall: near the stall, the thread worked
    // all along; far below it, it waited (for a lock, the disk or a processor).
    std::chrono::nanoseconds longestStallCpu{};
    std::chrono::nanoseconds lastTickCpu = threadCpuTime();
    // The refresh ends with its notice and the view showing what it read after it.
    int awaited = 0;
    QEventLoop* waiting = nullptr;
    auto done = [&] { return announced == awaited && !view.isLoadingGatewaysInBackground(); };
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto tick = Clock::now();
        const auto tickCpu = threadCpuTime();
        if (tick - lastTick > longestStall) {
            longestStall = tick - lastTick;
            longestStallCpu = tickCpu - lastTickCpu;
        }
        lastTick = tick;
        lastTickCpu = tickCpu;
        if (waiting != nullptr && done()) waiting->quit();
    });
    for (auto _ : state) {
        const int before = announced;
        awaited = before + 1;
        const auto cpuBefore = threadCpuTime();
        lastTick = Clock::now();
        lastTickCpu = threadCpuTime();
        ticker.start();
        QEventLoop loop;
        QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
        waiting = &loop;
        manager.update(true, nullptr);
        if (!done()) loop.exec();
        waiting = nullptr;
        ticker.stop();
        mainCpu += threadCpuTime() - cpuBefore;
        if (!done()) {
            state.SkipWithError("a refresh did not complete");
            break;
        }
    }
    state.counters["max_main_stall_ms"] = std::chrono::duration<double, std::milli>(longestStall).count();
    state.counters["max_stall_cpu_ms"] = std::chrono::duration<double, std::milli>(longestStallCpu).count();
    state.counters["main_cpu_ms"] = std::chrono::duration<double, std::milli>(mainCpu).count() /
                                    static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["servers"] = static_cast<double>(storage.bundles(std::nullopt, "server").size());
    state.counters["rows"] = static_cast<double>(view.items().size());
    state.counters["answer_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_ServerCatalogueRefresh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // As the application's main() does.
    platform::tuneAllocatorForQueues();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
