// How much the profile layer costs over charon alone: the time from startVPNTunnel() to the
// connected status (the keychain look-up, load-conn, load-shared, initiate, the status hand-over),
// against `swanctl --initiate` of the same connection on the same testbed until it returns. Both
// are measured in the same run, alternately, and reported with their ratio (counter "ratio" =
// profile layer / swanctl).
//
// Needs root and network namespaces; without them it says why and exits 0 without measuring.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>

#include "ikev2/IkeTestbed.h"
#include "vpnprofile/ViciCharonLink.h"
#include "vpnprofile/VpnManager.h"

namespace {

using namespace orbis::testsupport;
using namespace platform::vpnprofile;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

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
    auto loaded = bed.swanctlInitiator({"--load-all", "--noprompt", "--file", (scratch.path() / "swanctl" / "swanctl.conf").string()});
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
    env.password = [&](const std::vector<std::uint8_t>&) { return std::optional<std::string>(bed.options().password); };
    env.notificationCenter = &center;
    env.notificationQueue = &notices;
    VpnManager manager(std::move(env));
    IKEv2Protocol p;
    p.serverAddress = bed.serverAddress();
    p.username = bed.options().username;
    p.passwordReference = {1};
    p.ikeSecurityAssociationParameters = {EncryptionAlgorithm::aes256Gcm, IntegrityAlgorithm::sha384, DiffieHellmanGroup::group15, 480};
    p.childSecurityAssociationParameters = {EncryptionAlgorithm::aes256, IntegrityAlgorithm::sha256, DiffieHellmanGroup::group14, 1440};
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
        const auto handStart = Clock::now();
        auto up = bed.swanctlInitiator({"--initiate", "--child", "byhand", "--timeout", "30"});
        byHandTotal += seconds(Clock::now() - handStart);
        if (!up.ok()) {
            state.SkipWithError(("swanctl --initiate failed: " + up.output).c_str());
            break;
        }
        bed.swanctlInitiator({"--terminate", "--ike", "byhand", "--timeout", "10"});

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
BENCHMARK(BM_ProfileStartVersusSwanctlInitiate)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (auto reason = netnsUnavailableReason()) {
        std::cout << "ikev2_connect_bench skipped: network namespaces unavailable: " << *reason << "\n";
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
