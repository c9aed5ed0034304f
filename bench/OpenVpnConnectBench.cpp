// How much the application's path to a tunnel costs over openvpn alone: the time from the
// facade's connect() to the connected status (registration with the already running helper,
// version probe, configuration file, the helper's checks and its openvpn start, the management
// hand-shake), against the same openvpn client started by hand on the same server until it
// reports "Initialization Sequence Completed". Both are measured in the same run, alternately,
// and reported with their ratio (counter "ratio" = facade / by hand).
//
// Needs root and network namespaces; without them it says why and exits 0 without measuring.
#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>

#include "OvpnBridgeKit/OpenVPNManager.h"
#include "OvpnBridgeKit/testing/FacadeRecorder.h"
#include "openvpnstack/RealHelperStack.h"

namespace {

using namespace orbis::testsupport;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_FacadeConnectVersusOpenvpnByHand(benchmark::State& state) {
    RealHelperStack stack(HELPER_PATH, DNS_TOOL_PATH);
    stack.startServer(OpenVpnServer::Protocol::udp);
    stack.startHelper();
    const auto handConfig = stack.writeHandClientConfig();
    const auto request = stack.request(OvpnBridgeKit::OpenVPNConnectionProtocol::udp, "bench");

    double facadeTotal = 0, handTotal = 0;
    int rounds = 0;
    for (auto _ : state) {
        // By hand: openvpn in the same namespace, against the same server.
        const auto handStart = Clock::now();
        {
            BackgroundProcess client({"openvpn", "--config", handConfig.string()},
                                     stack.scratch() / ("hand-" + std::to_string(rounds) + ".log"),
                                     RunOptions{stack.pair().right().name(), {}, {}, {}, {}});
            if (!client.waitForLog("Initialization Sequence Completed", 60s)) {
                state.SkipWithError(("openvpn by hand did not connect: " + client.log()).c_str());
                break;
            }
            handTotal += seconds(Clock::now() - handStart);
            client.stop();
        }

        // Through the facade: a fresh manager (as after the application starts), the helper running.
        OvpnBridgeKit::testing::FacadeHarness facade;
        facade.build(stack.environment());
        auto& manager = facade.manager;
        auto& events = facade.events;
        const auto facadeStart = Clock::now();
        manager->connect(request);
        if (!events->waitForLine("connected ", 0, 60s)) {
            state.SkipWithError(("the facade did not connect: " + stack.helperLog()).c_str());
            break;
        }
        const double elapsed = seconds(Clock::now() - facadeStart);
        facadeTotal += elapsed;
        state.SetIterationTime(elapsed);
        const auto before = events->lines().size();
        manager->disconnect(false);
        if (!events->waitForLine("disconnected ", before, 60s)) {
            state.SkipWithError("the facade did not disconnect");
            break;
        }
        ++rounds;
    }
    if (rounds > 0) {
        state.counters["facade_s"] = facadeTotal / rounds;
        state.counters["by_hand_s"] = handTotal / rounds;
        state.counters["ratio"] = facadeTotal / handTotal;
    }
}
BENCHMARK(BM_FacadeConnectVersusOpenvpnByHand)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (auto reason = netnsUnavailableReason()) {
        std::cout << "openvpn_connect_bench skipped: network namespaces unavailable: " << *reason << "\n";
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
