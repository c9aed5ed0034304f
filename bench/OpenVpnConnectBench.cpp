// How much the application's path to a tunnel costs over openvpn alone, for UDP and TCP: the time
// from the facade's connect() to the connected status, against
//  - openvpn started by hand as the helper starts it (the application's configuration file, the
//    helper's options, the same DNS tool as up and down script; credentials from a file instead of
//    the management interface), until it reports "Initialization Sequence Completed";
//  - bare openvpn against the same server (no scripts, no extra options).
// The facade is made once, as when the application starts, with the helper already running. Each
// round runs all three one after the other (in a rotating order, the machine being shared), after
// one warm-up round that is not counted, and once the freshly installed programs are as settled as
// installed ones are (see below). Reported: the medians and the median ratios (per round,
// and of the medians). When the facade misses 1.10 × by hand, the facade's steps of its slowest
// and its median round are printed with their times.
//
// Needs root and network namespaces; without them it says why and exits 0 without measuring.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "OvpnBridgeKit/OpenVPNManager.h"
#include "OvpnBridgeKit/testing/FacadeRecorder.h"
#include "openvpnstack/RealHelperStack.h"

namespace {

using namespace orbis::testsupport;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kGoal = 1.10;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Waits for `text` in a growing log file, reading only what is new; a fine poll, so that the wait
// adds well under a millisecond to what is measured.
bool waitForText(const fs::path& log, const std::string& text, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    std::string seen;
    std::ifstream in;
    while (Clock::now() < deadline) {
        if (!in.is_open()) in.open(log, std::ios::binary);
        if (in.is_open()) {
            in.clear();
            char buf[4096];
            while (in.read(buf, sizeof(buf)) || in.gcount() > 0) seen.append(buf, static_cast<std::size_t>(in.gcount()));
            if (seen.find(text) != std::string::npos) return true;
        }
        std::this_thread::sleep_for(200us);
    }
    return false;
}

// The library's log lines with the time they were written, from a chosen start.
class TimedLogger final : public OvpnBridgeKit::OvpnBridgeKitLogger {
public:
    void info(const std::string& text) override { add("info  " + text); }
    void debug(const std::string& text) override { add("debug " + text); }
    void error(const std::string& text) override { add("error " + text); }
    void restart() {
        std::lock_guard lock(mutex_);
        start_ = Clock::now();
        lines_.clear();
    }
    std::string report() {
        std::lock_guard lock(mutex_);
        std::ostringstream out;
        for (const auto& [at, line] : lines_) out << "    " << std::setw(8) << std::fixed << std::setprecision(2) << at << " ms  " << line << "\n";
        return out.str();
    }
    void mark(const std::string& what) { add("----- " + what); }

private:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(millis(Clock::now() - start_), std::move(line));
    }
    std::mutex mutex_;
    Clock::time_point start_ = Clock::now();
    std::vector<std::pair<double, std::string>> lines_;
};

std::string tail(const std::string& text, std::size_t n) {
    return text.size() <= n ? text : text.substr(text.size() - n);
}

struct Round {
    double facade = 0, byHand = 0, bare = 0;
    std::string facadeSteps;
};

void BM_ConnectVersusOpenvpnByHand(benchmark::State& state) {
    const bool tcp = state.range(0) == 1;
    const char* name = tcp ? "TCP" : "UDP";
    RealHelperStack stack(HELPER_PATH, DNS_TOOL_PATH);
    // The stack has just installed and signed its copies of the helper, openvpn, the DNS tool and the
    // configuration reader (and signed this program). The helper remembers verified code only once its files are at least 2 s
    // old (VerifiedCodeCache's settle time); on a real machine they were installed long before the
    // first connect, so the rounds start once that holds here too.
    const auto installed = Clock::now();
    stack.startServer(tcp ? OpenVpnServer::Protocol::tcp : OpenVpnServer::Protocol::udp);
    stack.startHelper();
    const auto request = stack.request(
        tcp ? OvpnBridgeKit::OpenVPNConnectionProtocol::tcp : OvpnBridgeKit::OpenVPNConnectionProtocol::udp, "bench");
    const auto bareConfig = stack.writeHandClientConfig();
    const auto likeHelper = stack.handClientLikeTheHelper(request);

    // The application starts: the facade registers with the helper ahead of the first connect.
    OvpnBridgeKit::testing::FacadeHarness facade;
    facade.build(stack.environment());
    auto timed = std::make_shared<TimedLogger>();
    OvpnBridgeKit::set(timed);
    auto& events = facade.events;

    int run = 0;
    std::string failure;
    auto byHand = [&](const std::vector<std::string>& command, const RunOptions& options) -> double {
        const fs::path log = stack.scratch() / ("hand-" + std::to_string(run++) + ".log");
        const auto start = Clock::now();
        BackgroundProcess client(command, log, options);
        if (!waitForText(log, "Initialization Sequence Completed", 60s)) {
            failure = std::string("openvpn by hand did not connect: ") + client.log();
            return -1;
        }
        const double elapsed = millis(Clock::now() - start);
        client.stop();  // runs the down script, if any, before the next start
        return elapsed;
    };
    auto throughFacade = [&](std::string* steps) -> double {
        timed->restart();
        const auto before = events->lines().size();
        const auto start = Clock::now();
        facade.manager->connect(request);
        if (!events->waitForLine("connected ", before, 60s)) {
            failure = "the facade did not connect: " + stack.helperLog();
            return -1;
        }
        const double elapsed = millis(Clock::now() - start);
        timed->mark("connected");
        if (steps) *steps = timed->report();
        const auto connectedAt = events->lines().size();
        facade.manager->disconnect(false);
        if (!events->waitForLine("disconnected ", connectedAt, 60s)) failure = "the facade did not disconnect";
        return elapsed;
    };
    const RunOptions bareOptions{stack.pair().right().name(), {}, {}, {}, {}};
    auto measure = [&](int order, Round& r) {
        for (int k = 0; k < 3 && failure.empty(); ++k) {
            switch ((order + k) % 3) {
                case 0: r.facade = throughFacade(&r.facadeSteps); break;
                case 1: r.byHand = byHand(likeHelper, stack.handClientOptions()); break;
                case 2: r.bare = byHand({"openvpn", "--config", bareConfig.string()}, bareOptions); break;
            }
        }
    };

    std::this_thread::sleep_until(installed + 2200ms);
    Round warmUp;
    measure(0, warmUp);
    std::vector<Round> rounds;
    for (auto _ : state) {
        if (!failure.empty()) break;
        Round r;
        measure(static_cast<int>(rounds.size()), r);
        if (!failure.empty()) break;
        state.SetIterationTime(r.facade / 1000.0);
        rounds.push_back(std::move(r));
    }
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    std::vector<double> facadeMs, handMs, bareMs, toHand, toBare;
    for (const auto& r : rounds) {
        facadeMs.push_back(r.facade);
        handMs.push_back(r.byHand);
        bareMs.push_back(r.bare);
        toHand.push_back(r.facade / r.byHand);
        toBare.push_back(r.facade / r.bare);
    }
    const double ratioHand = median(toHand), ratioBare = median(toBare);
    state.counters["facade_ms"] = median(facadeMs);
    state.counters["by_hand_ms"] = median(handMs);
    state.counters["bare_ms"] = median(bareMs);
    state.counters["ratio_by_hand"] = ratioHand;
    state.counters["ratio_bare"] = ratioBare;

    std::cout << std::fixed << std::setprecision(2) << "\n"
              << name << ", " << rounds.size() << " rounds: facade " << median(facadeMs) << " ms, by hand with the DNS tool "
              << median(handMs) << " ms, bare openvpn " << median(bareMs) << " ms (medians)\n"
              << name << " ratio to openvpn by hand: " << ratioHand << " (median of per-round ratios; of the medians "
              << median(facadeMs) / median(handMs) << "; goal <= " << kGoal << ")\n"
              << name << " ratio to bare openvpn:    " << ratioBare << " (of the medians " << median(facadeMs) / median(bareMs)
              << ")\n";
    for (std::size_t i = 0; i < rounds.size(); ++i) {
        std::cout << "  round " << i + 1 << ": facade " << rounds[i].facade << ", by hand " << rounds[i].byHand << ", bare "
                  << rounds[i].bare << " ms\n";
    }
    if (ratioHand > kGoal && !rounds.empty()) {
        auto sorted = rounds;
        std::sort(sorted.begin(), sorted.end(), [](const Round& a, const Round& b) { return a.facade < b.facade; });
        std::cout << name << ": goal missed; the facade's steps in its median round (" << sorted[sorted.size() / 2].facade
                  << " ms):\n"
                  << sorted[sorted.size() / 2].facadeSteps << name << ": and in its slowest round (" << sorted.back().facade
                  << " ms):\n"
                  << sorted.back().facadeSteps << name << ": the end of the helper's log:\n"
                  << tail(stack.helperLog(), 6000) << "\n";
    }
}
BENCHMARK(BM_ConnectVersusOpenvpnByHand)
    ->ArgName("tcp")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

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
