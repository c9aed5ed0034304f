// How much the profile layer costs over charon alone: the time from startVPNTunnel() to the
// connected status (the keychain look-up, load-conn, load-shared, initiate, the status hand-over),
// against `swanctl --initiate` of the same connection on the same testbed until it returns. Both
// are measured in the same run, alternately, and reported with their ratio (counter "ratio" =
// profile layer / swanctl).
//
// The same for the IKEv2 manager's connect, as the application calls it: from
// IKEv2VPNManager::connect() to the observer's `connected` on the main queue (the gateway's
// certificate check on port 4443, the profile write and reload, the start, the engine's flow).
// Its library queue runs in the client's namespace, as the application does on a real machine.
// Goal: within 1.10 times `swanctl --initiate`.
//
// Needs root and network namespaces; without them it says why and exits 0 without measuring.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>

#include "IkeTunnelKit/IKEv2VPNManager.h"
#include "IkeTunnelKit/IkeTunnelKitConfiguration.h"
#include "IkeTunnelKit/SystemVPNManager.h"
#include "ikev2/CertificateEndpoint.h"
#include "ikev2/IkeTestbed.h"
#include "testing/TestSupport.h"
#include "vpnprofile/ViciCharonLink.h"
#include "vpnprofile/VpnManager.h"

namespace {

using namespace orbis::testsupport;
using namespace platform::vpnprofile;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One round of the same tunnel brought up with swanctl by hand and taken down again; adds its time to
// `total`. False (with the benchmark's error set) when it did not come up.
bool initiateByHand(IkeTestbed& bed, benchmark::State& state, double& total) {
    const auto start = Clock::now();
    auto up = bed.swanctlInitiator({"--initiate", "--child", "byhand", "--timeout", "30"});
    total += seconds(Clock::now() - start);
    if (!up.ok()) {
        state.SkipWithError(("swanctl --initiate failed: " + up.output).c_str());
        return false;
    }
    bed.swanctlInitiator({"--terminate", "--ike", "byhand", "--timeout", "10"});
    return true;
}

// Status notices, waited for without a Qt event loop: they are posted on a serial queue of ours.
class StatusWaiter {
  public:
    explicit StatusWaiter(platform::NotificationCenter& center)
        : observation_(observe(center, VpnConnection::kStatusDidChangeNotification, nullptr,
                               [this](const platform::Notification& n) {
                                   std::lock_guard lock(mutex_);
                                   if (const auto* s = n.value<VpnStatus>("status")) last_ = *s;
                                   cv_.notify_all();
                               })) {}
    bool waitFor(VpnStatus s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return last_ == s; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    VpnStatus last_ = VpnStatus::invalid;
    platform::Observation observation_;
};

void BM_ProfileStartVersusSwanctlInitiate(benchmark::State& state) {
    IkeTestbed bed;
    TemporaryDirectory scratch{"ike-bench"};
    TemporaryDirectory data{"ike-bench-data"};
    bed.writeInitiatorSwanctlConf(scratch.path() / "swanctl", "byhand");
    auto loaded = bed.swanctlInitiator(
        {"--load-all", "--noprompt", "--file", (scratch.path() / "swanctl" / "swanctl.conf").string()});
    if (!loaded.ok()) {
        state.SkipWithError(("swanctl could not load the comparison connection: " + loaded.output).c_str());
        return;
    }

    platform::NotificationCenter center;
    platform::SerialQueue notices("bench.notices");
    VpnManager::Environment env;
    env.charon = std::make_shared<ViciCharonLink>(bed.initiatorSocket().string());
    env.profileFile = data.path() / "profile.json";
    env.trustRootPem = bed.trustRootPem();
    env.udpEncapsulation = true;
    env.password = [&](const std::vector<std::uint8_t>&) {
        return std::optional<std::string>(bed.options().password);
    };
    env.notificationCenter = &center;
    env.notificationQueue = &notices;
    VpnManager manager(std::move(env));
    IKEv2Protocol p;
    p.serverAddress = bed.serverAddress();
    p.username = bed.options().username;
    p.passwordReference = {1};
    p.ikeSecurityAssociationParameters = {EncryptionAlgorithm::aes256Gcm, IntegrityAlgorithm::sha384,
                                          DiffieHellmanGroup::group15, 480};
    p.childSecurityAssociationParameters = {EncryptionAlgorithm::aes256, IntegrityAlgorithm::sha256,
                                            DiffieHellmanGroup::group14, 1440};
    manager.protocolConfiguration = p;
    manager.enabled = true;
    std::optional<VpnError> saved;
    manager.saveToPreferences([&](std::optional<VpnError> e) { saved = e; });
    manager.drain();
    if (saved) {
        state.SkipWithError(("saving the profile failed: " + saved->message).c_str());
        return;
    }
    StatusWaiter waiter(center);

    double layerTotal = 0, byHandTotal = 0;
    int rounds = 0;
    for (auto _ : state) {
        if (!initiateByHand(bed, state, byHandTotal)) break;

        const auto layerStart = Clock::now();
        if (manager.connection().startVPNTunnel() || !waiter.waitFor(VpnStatus::connected)) {
            state.SkipWithError(("the profile layer did not connect: " + bed.initiatorLog()).c_str());
            break;
        }
        const double elapsed = seconds(Clock::now() - layerStart);
        layerTotal += elapsed;
        state.SetIterationTime(elapsed);
        manager.connection().stopVPNTunnel();
        if (!waiter.waitFor(VpnStatus::disconnected)) {
            state.SkipWithError("the profile layer did not disconnect");
            break;
        }
        ++rounds;
    }
    if (rounds > 0) {
        state.counters["profile_layer_s"] = layerTotal / rounds;
        state.counters["swanctl_s"] = byHandTotal / rounds;
        state.counters["ratio"] = layerTotal / byHandTotal;
    }
}
BENCHMARK(BM_ProfileStartVersusSwanctlInitiate)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The latest status the manager told, on the main queue.
class LastStatus final : public IkeTunnelKit::IKEv2VPNManagerStatusObserver {
  public:
    void ikev2VPNManagerStatusDidChange(const IkeTunnelKit::IKEv2VPNManagerStatus& status) override {
        last = status.kind();
    }
    bool waitFor(IkeTunnelKit::IKEv2VPNManagerStatus::Case kind) {
        return platform::testing::waitUntil([&] { return last == kind; }, std::chrono::seconds(60));
    }
    IkeTunnelKit::IKEv2VPNManagerStatus::Case last = IkeTunnelKit::IKEv2VPNManagerStatus::Case::invalid;
};

void BM_ManagerConnectVersusSwanctlInitiate(benchmark::State& state) {
    using Case = IkeTunnelKit::IKEv2VPNManagerStatus::Case;
    IkeTestbed::Options options;
    options.subnetIndex = 41;
    IkeTestbed bed(options);
    TemporaryDirectory scratch{"ike-bench-mgr"};
    TemporaryDirectory data{"ike-bench-mgr-data"};
    fakebackend::TestPki pki(scratch.path() / "pki");
    const auto leaf = pki.issueServerCertificate("gateway", {bed.serverAddress()});
    CertificateEndpoint endpoint({bed.serverAddress(),
                                  leaf.certificateFile,
                                  leaf.privateKeyFile,
                                  false,
                                  bed.pair().left().name(),
                                  {}});
    bed.writeInitiatorSwanctlConf(scratch.path() / "swanctl", "byhand");
    auto loaded = bed.swanctlInitiator(
        {"--load-all", "--noprompt", "--file", (scratch.path() / "swanctl" / "swanctl.conf").string()});
    if (!loaded.ok()) {
        state.SkipWithError(("swanctl could not load the comparison connection: " + loaded.output).c_str());
        return;
    }

    // The library's queue and its certificate checks in the client's namespace.
    std::shared_ptr<platform::DispatchQueue> queue;
    std::shared_ptr<IkeTunnelKit::ServerValidator> validator;
    inNetworkNamespace(bed.pair().right().name(), [&] {
        queue = std::make_shared<platform::SerialQueue>("bench.IkeTunnelKit");
        validator = IkeTunnelKit::ServerValidator::make(
            {IkeTunnelKit::ServerValidator::derFromPem(readText(pki.caCertificateFile())).value(), nullptr});
    });
    IkeTunnelKit::IkeTunnelKitConfiguration::set(queue, platform::DispatchGroup());
    IkeTunnelKit::IkeTunnelKitConfiguration::set(validator);

    VpnManager::Environment env;
    env.charon = std::make_shared<ViciCharonLink>(bed.initiatorSocket().string());
    env.profileFile = data.path() / "profile.json";
    env.trustRootPem = bed.trustRootPem();
    env.udpEncapsulation = true;
    env.password = [&](const std::vector<std::uint8_t>&) {
        return std::optional<std::string>(bed.options().password);
    };
    auto profile = std::make_shared<VpnManager>(std::move(env));
    auto manager = IkeTunnelKit::IKEv2VPNManager::make(
        IkeTunnelKit::VPNManager::make(std::make_shared<IkeTunnelKit::SystemVPNManager>(
            IkeTunnelKit::SystemVPNManager::Environment{profile})));
    auto observer = std::make_shared<LastStatus>();
    manager->registerStatusObserver(observer);
    const IkeTunnelKit::IKEv2VPNConnectionConfig config(
        "Talvion Orbis IKEv2", std::nullopt, bed.serverAddress(), bed.options().username, {1}, "1");
    // The onboarding's profile install gives the engine its first state.
    bool installed = false;
    manager->createProfile(
        {"Talvion Orbis IKEv2", std::nullopt, "127.0.0.1", bed.options().username, {1}, std::nullopt},
        [&] { installed = true; }, nullptr);
    if (!platform::testing::waitUntil([&] { return installed && observer->last == Case::disconnected; },
                                      std::chrono::seconds(30))) {
        state.SkipWithError("the profile install did not end disconnected");
        return;
    }

    double managerTotal = 0, byHandTotal = 0;
    int rounds = 0;
    for (auto _ : state) {
        if (!initiateByHand(bed, state, byHandTotal)) break;

        const auto start = Clock::now();
        manager->connect(config,
                         std::vector<IkeTunnelKit::OnDemandRule>{IkeTunnelKit::OnDemandRule::ignore()});
        if (!observer->waitFor(Case::connected)) {
            state.SkipWithError(("the manager did not connect: " + bed.initiatorLog()).c_str());
            break;
        }
        const double elapsed = seconds(Clock::now() - start);
        managerTotal += elapsed;
        state.SetIterationTime(elapsed);
        manager->disconnect(true);
        if (!observer->waitFor(Case::disconnected)) {
            state.SkipWithError("the manager did not disconnect");
            break;
        }
        ++rounds;
    }
    profile->connection().stopVPNTunnel();
    profile->drain();
    if (rounds > 0) {
        state.counters["manager_s"] = managerTotal / rounds;
        state.counters["swanctl_s"] = byHandTotal / rounds;
        state.counters["ratio"] = managerTotal / byHandTotal;
    }
}
BENCHMARK(BM_ManagerConnectVersusSwanctlInitiate)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (auto reason = netnsUnavailableReason()) {
        std::cout << "ikev2_connect_bench skipped: network namespaces unavailable: " << *reason << "\n";
        return 0;
    }
    QCoreApplication application(argc, argv);  // the main queue of the IKEv2 manager
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
