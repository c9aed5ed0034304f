// The logger's costs: a log call on the caller's thread, for a message its bundle's level drops and
// for one that passes (the caller only encodes it into the dispatcher's queue), and the rate at which
// lines reach the file (format, write, roll) measured end to end with a flush per batch.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "QuenmarkLogger/Logger.h"
#include "bundle/Bundle.h"
#include "testing/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace QuenmarkLogger;

// One proxy over a throwaway folder for the whole run, removed at exit.
struct Setup {
    platform::testing::TemporaryDirectory directory{"logger-bench"};
    fs::path root = directory.path();
    Setup() {
        auto manager = std::make_shared<const ZarnLogFileManager>(bundle, root / "Logs");
        proxy = std::make_shared<ZarnLogProxy>(manager, ZarnLoggerFactory());
        LoggerConfigurationsContainer::shared()[dropping] = LoggerConfiguration{LogLevel::error, LogLevel::off};
        LoggerConfigurationsContainer::shared()[bundle] = LoggerConfiguration{LogLevel::verbose, LogLevel::off};
    }
    ~Setup() {
        proxy->flush();
        proxy.reset();
    }
    platform::Bundle bundle{std::map<std::string, std::string>{{platform::Bundle::kNameKey, "Bench"}}};
    platform::Bundle dropping{std::map<std::string, std::string>{{platform::Bundle::kNameKey, "Quiet"}}};
    std::shared_ptr<ZarnLogProxy> proxy;
};

Setup& setup() {
    static Setup s;
    return s;
}

const char* const kText = "[VPN][VPNConnector] Did pick server: gw-1.example.org (openvpn_udp)";

void BM_DroppedMessage(benchmark::State& state) {
    Logger logger(setup().dropping, setup().proxy);
    for (auto _ : state) logger.debug(kText, 0, __FILE__, __func__, __LINE__, {}, {}, true);
}
BENCHMARK(BM_DroppedMessage);

// The caller's side only. A long run fills the queue and then overwrites its oldest entries, which
// costs the caller the same hand-over.
void BM_PassingMessage(benchmark::State& state) {
    Logger logger(setup().bundle, setup().proxy);
    for (auto _ : state) logger.info(kText, 0, __FILE__, __func__, __LINE__, {}, {}, true);
    logger.flush();  // after the timed loop: the next benchmark starts with an empty queue
}
BENCHMARK(BM_PassingMessage)->ThreadRange(1, 4);

// Batches below the queue's capacity, each flushed: every line counted reached the file.
void BM_LinesReachingTheFile(benchmark::State& state) {
    Logger logger(setup().bundle, setup().proxy);
    const auto batch = static_cast<int>(ZarnLogProxy::kQueueCapacity / 2);
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) logger.info(kText, 0, __FILE__, __func__, __LINE__, {}, {}, true);
        if (!logger.flush()) state.SkipWithError("flush timed out");
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_LinesReachingTheFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
