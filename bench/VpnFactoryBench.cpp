// The application's whole path to a tunnel, from the connection helper's connect to the
// "connected" the connection manager posts, in the world of the tunnel tests (one namespace pair,
// the real helper, openvpn and strongSwan, the fake backend, a real Secret Service):
//  - OpenVPN UDP against the same openvpn client started by hand as the helper starts it, each
//    round one of each, reported as the median ratio; the [VPN] log lines of the median round
//    show where the time goes;
//  - IKEv2 against swanctl --initiate of the same connection on the same initiator charon;
//  - connect/disconnect cycles (1,000 unless --cycles=N is given) over UDP, printing the open
//    descriptors and the resident memory at both ends.
// Run from bench/ by hand, not in CI (root, namespaces, a Secret Service):
//   dbus-run-session -- tests/support/keyring/run_with_keyring.sh build/bin/vpn_factory_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <iostream>

#include <malloc.h>

#include <QGuiApplication>

#include "LoggerTestSupport.h"
#include "QuenmarkLogger/testing/TestBundles.h"
#include "TunnelsWorld.h"

namespace {

using namespace std::chrono_literals;
using namespace orbis;
using namespace orbis::testing;
using orbis::testsupport::BackgroundProcess;
using orbis::testsupport::TemporaryDirectory;
using Clock = std::chrono::steady_clock;
using Protocol = BackendClientKit::ServerProtocol;
namespace fs = std::filesystem;

constexpr double kGoal = 1.10;
long gCycles = 1000;

double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    return platform::testing::waitUntil(done, limit);
}

bool waitForText(const fs::path& log, const std::string& text, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (readFile(log).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// The first "connected" posted after `from` (the one with " ", before IP insights answer).
bool waitForConnected(std::size_t from) {
    return waitFor(
        [&] {
            for (std::size_t i = from; i < world->posted.size(); ++i) {
                if (world->posted[i].kind() == VPNStatus::Case::connected) return true;
            }
            return false;
        },
        60s);
}

// Disconnects as the member does and waits until both drivers are down and the resolver is back.
bool disconnect() {
    VPNFactory::connectionHelper().disconnect();
    return waitFor(
        [] {
            auto& vpn = VPNFactory::vpn();
            for (VPNDriverProtocol* d : {&vpn.ikeDriver(), &vpn.openVPNDriver()}) {
                if (d->status().isActive() || d->status().kind() == VPNStatus::Case::disconnecting)
                    return false;
            }
            return world->stack.resolvConf() == RealHelperStack::kInitialResolvConf;
        },
        60s);
}

// The application log's size once everything logged so far has reached the file. Read as a size,
// not as the whole file: the log grows by every cycle, and reading it all back each time made the
// bench's own peak memory (and with it the resident size) grow with the log.
std::uintmax_t logSize() {
    orbis::appLogger().flush();
    std::error_code error;
    const auto size = fs::file_size(QuenmarkLogger::Logger::currentLogFileURL(), error);
    return error ? 0 : size;
}

// The application log from byte `from` on.
std::string logFrom(std::uintmax_t from) {
    orbis::appLogger().flush();
    std::ifstream in(QuenmarkLogger::Logger::currentLogFileURL(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One connect through the helper; `steps` gets the [VPN] lines it logged with their times.
double throughHelper(VPNProtocolType protocol, std::string* steps) {
    AppSettings(platform::UserDefaults::standard()).setVpnProtocol(protocol);
    const auto logStart = steps ? logSize() : 0;
    const auto from = world->posted.size();
    const auto start = Clock::now();
    VPNFactory::connectionHelper().connect(gatewayBundle(), false);
    if (!waitForConnected(from)) return -1;
    const double elapsed = millis(Clock::now() - start);
    if (steps) {
        std::istringstream in(logFrom(logStart));
        steps->clear();
        for (std::string line; std::getline(in, line);) {
            if (line.find("[VPN]") != std::string::npos)
                *steps += "    " + line.substr(11, 12) +
                          line.substr(std::min(line.size(), line.find('>') + 1)) + "\n";
        }
    }
    return disconnect() ? elapsed : -1;
}

std::size_t openDescriptors() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

long residentKiB() {
    std::istringstream in(readFile("/proc/self/statm"));
    long size = 0, resident = 0;
    in >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Bytes malloc hands out at the moment (all arenas and mapped blocks): unlike the resident size it
// does not count freed memory the allocator keeps, so growth here is memory still held.
std::size_t heapInUse() {
    const auto info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_HelperConnectVersusOpenvpnByHand(benchmark::State& state) {
    auto request = world->stack.request(OvpnBridgeKit::OpenVPNConnectionProtocol::udp, "12");
    const auto likeHelper = world->stack.handClientLikeTheHelper(request);
    int run = 0;
    auto byHand = [&]() -> double {
        const fs::path log = world->stack.scratch() / ("bench-hand-" + std::to_string(run++) + ".log");
        const auto start = Clock::now();
        BackgroundProcess client(likeHelper, log, world->stack.handClientOptions());
        if (!waitForText(log, "Initialization Sequence Completed", 60s)) return -1;
        const double elapsed = millis(Clock::now() - start);
        client.stop();
        return elapsed;
    };
    std::string unused;
    throughHelper(VPNProtocolType::ovpnUdp, &unused);  // warm-up
    byHand();
    std::vector<double> helperMs, handMs, ratios;
    std::vector<std::pair<double, std::string>> stepsByRound;
    for (auto _ : state) {
        std::string steps;
        const bool helperFirst = helperMs.size() % 2 == 0;
        const double hand0 = helperFirst ? 0 : byHand();
        const double helper = throughHelper(VPNProtocolType::ovpnUdp, &steps);
        const double hand = helperFirst ? byHand() : hand0;
        if (helper < 0 || hand < 0) {
            state.SkipWithError("a connect did not come up");
            return;
        }
        state.SetIterationTime(helper / 1000.0);
        helperMs.push_back(helper);
        handMs.push_back(hand);
        ratios.push_back(helper / hand);
        stepsByRound.emplace_back(helper, steps);
    }
    state.counters["helper_ms"] = median(helperMs);
    state.counters["by_hand_ms"] = median(handMs);
    state.counters["ratio"] = median(ratios);
    std::sort(stepsByRound.begin(), stepsByRound.end());
    std::cout << std::fixed << std::setprecision(2) << "\nUDP: connection helper " << median(helperMs)
              << " ms, openvpn by hand like the helper " << median(handMs) << " ms (medians); ratio "
              << median(ratios) << " (goal <= " << kGoal << ")\nUDP: the median round's steps ("
              << stepsByRound[stepsByRound.size() / 2].first << " ms):\n"
              << stepsByRound[stepsByRound.size() / 2].second;
}
BENCHMARK(BM_HelperConnectVersusOpenvpnByHand)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

void BM_HelperConnectVersusSwanctlInitiate(benchmark::State& state) {
    TemporaryDirectory handDir("bench-swanctl");
    world->bed->writeInitiatorSwanctlConf(handDir.path(), "hand");
    const auto loaded = world->bed->swanctlInitiator(
        {"--load-all", "--noprompt", "--file", (handDir.path() / "swanctl.conf").string()});
    if (!loaded.ok()) {
        state.SkipWithError(("swanctl could not load the comparison connection: " + loaded.output).c_str());
        return;
    }
    auto swanctl = [&]() -> double {
        const auto start = Clock::now();
        const auto up = world->bed->swanctlInitiator({"--initiate", "--child", "hand", "--timeout", "30"});
        const double elapsed = millis(Clock::now() - start);
        world->bed->swanctlInitiator({"--terminate", "--ike", "hand", "--timeout", "10"});
        return up.ok() ? elapsed : -1;
    };
    std::string unused;
    throughHelper(VPNProtocolType::ikev2, &unused);  // warm-up
    swanctl();
    std::vector<double> helperMs, handMs, ratios;
    std::string medianSteps;
    std::vector<std::pair<double, std::string>> stepsByRound;
    for (auto _ : state) {
        std::string steps;
        const double helper = throughHelper(VPNProtocolType::ikev2, &steps);
        const double hand = swanctl();
        if (helper < 0 || hand < 0) {
            state.SkipWithError("a connect did not come up");
            return;
        }
        state.SetIterationTime(helper / 1000.0);
        helperMs.push_back(helper);
        handMs.push_back(hand);
        ratios.push_back(helper / hand);
        stepsByRound.emplace_back(helper, steps);
    }
    world->bed->swanctlInitiator({"--unload-conn", "hand"});
    state.counters["helper_ms"] = median(helperMs);
    state.counters["swanctl_ms"] = median(handMs);
    state.counters["ratio"] = median(ratios);
    std::sort(stepsByRound.begin(), stepsByRound.end());
    std::cout << std::fixed << std::setprecision(2) << "\nIKEv2: connection helper " << median(helperMs)
              << " ms, swanctl --initiate " << median(handMs) << " ms (medians); ratio " << median(ratios)
              << "\nIKEv2: the median round's steps:\n"
              << stepsByRound[stepsByRound.size() / 2].second;
}
BENCHMARK(BM_HelperConnectVersusSwanctlInitiate)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

void BM_ConnectDisconnectCycles(benchmark::State& state) {
    for (auto _ : state) {
        const auto fdsBefore = openDescriptors();
        const auto rssBefore = residentKiB();
        const auto heapBefore = heapInUse();
        const auto postedBefore = world->posted.size();
        const auto requestsBefore = world->backend->requests().size();
        long done = 0;
        for (; done < gCycles; ++done) {
            if (throughHelper(VPNProtocolType::ovpnUdp, nullptr) < 0) break;
        }
        platform::testing::drainMainQueue();
        const auto fdsAfter = openDescriptors();
        const auto rssAfter = residentKiB();
        const auto heapAfter = heapInUse();
        const auto posted = world->posted.size() - postedBefore;
        const auto requests = world->backend->requests().size() - requestsBefore;
        state.counters["cycles"] = static_cast<double>(done);
        state.counters["fds_before"] = static_cast<double>(fdsBefore);
        state.counters["fds_after"] = static_cast<double>(fdsAfter);
        state.counters["rss_kib_before"] = static_cast<double>(rssBefore);
        state.counters["rss_kib_after"] = static_cast<double>(rssAfter);
        std::cout << "\n"
                  << done << " of " << gCycles << " connect/disconnect cycles: open descriptors " << fdsBefore
                  << " -> " << fdsAfter << ", resident memory " << rssBefore << " KiB -> " << rssAfter
                  << " KiB\nmalloc in use " << heapBefore / 1024 << " KiB -> " << heapAfter / 1024
                  << " KiB; kept by this bench meanwhile: " << posted << " posted statuses, " << requests
                  << " recorded backend requests\n";
        // What is left once the bench drops what it kept (the statuses it saw, the backend's records;
        // the last benchmark, so nothing needs the backend's answers any more) and the allocator
        // gives back the free memory it keeps.
        world->posted.clear();
        world->posted.shrink_to_fit();
        world->backend->reset();
        const auto heapDropped = heapInUse();
        ::malloc_trim(0);
        const auto rssTrimmed = residentKiB();
        std::cout << "without what the bench kept: malloc in use " << heapDropped / 1024
                  << " KiB; resident memory after giving back free memory " << rssTrimmed << " KiB\n";
        state.counters["heap_kib_dropped"] = static_cast<double>(heapDropped / 1024);
        state.counters["rss_kib_trimmed"] = static_cast<double>(rssTrimmed);
        state.counters["heap_kib_before"] = static_cast<double>(heapBefore / 1024);
        state.counters["heap_kib_after"] = static_cast<double>(heapAfter / 1024);
        if (done < gCycles) state.SkipWithError("a cycle did not come up");
    }
}
BENCHMARK(BM_ConnectDisconnectCycles)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    if (auto reason = orbis::testsupport::netnsUnavailableReason()) {
        std::cout << "vpn_factory_bench skipped: network namespaces unavailable: " << *reason << "\n";
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--cycles=", 0) == 0) {
            gCycles = std::stol(arg.substr(9));
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // As the application starts: a home of its own, its bundle, a GUI application for the main queue.
    platform::testing::TemporaryHome home;
    platform::Bundle::setMain(QuenmarkLogger::testing::applicationTestBundle());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    setUpWorld();
    // The world has just installed and signed its copies of the helper, openvpn and the DNS tool
    // (and signed this program). The helper remembers verified code only once its files are at
    // least 2 s old (VerifiedCodeCache's settle time); on a real machine they were installed long
    // before the first connect, so the benchmarks start once that holds here too.
    const auto programsInstalled = Clock::now();
    storeMember(world->bed->options().password);
    bool installed = false;
    VPNFactory::profileManager().installProfile([&] { installed = true; },
                                                [&](std::exception_ptr) { installed = true; });
    platform::testing::waitUntil([&] { return installed; }, 60s);
    platform::testing::waitUntil([] { return VPNFactory::ikeManager()->vpnManager()->state().has_value(); },
                                 30s);
    std::this_thread::sleep_until(programsInstalled + 2200ms);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tearDownWorld();
    orbis::appLogger().flush();
    return 0;
}
