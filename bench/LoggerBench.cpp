// The logger's costs beside spdlog's own asynchronous logger writing the same lines to a file:
//  - a call its level drops (caller side),
//  - a call that passes (caller side: the hand-over into the queue), from 1 to 4 threads,
//  - lines per second reaching the file (format and write, end to end, a flush per batch),
//  - a burst of 20,000 lines from 8 threads: how many reach the file.
// After the runs a summary prints each figure beside spdlog's, their ratio and the goal:
// dropped < 50 ns, passing < 1 µs, at least 1 M lines/s, the burst with nothing lost.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "QuenmarkLogger/Logger.h"
#include "bundle/Bundle.h"
#include "testing/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace QuenmarkLogger;

constexpr int kBurstThreads = 8;
constexpr int kBurstLines = 20000;

// Our proxy and spdlog's async logger, each over its own throwaway folder, for the whole run.
struct Setup {
    platform::testing::TemporaryDirectory directory{"logger-bench"};
    fs::path root = directory.path();
    platform::Bundle bundle{std::map<std::string, std::string>{{platform::Bundle::kNameKey, "Bench"}}};
    platform::Bundle dropping{std::map<std::string, std::string>{{platform::Bundle::kNameKey, "Quiet"}}};
    std::shared_ptr<ZarnLogProxy> proxy;
    std::shared_ptr<spdlog::details::thread_pool> pool;
    std::shared_ptr<spdlog::async_logger> reference;
    std::shared_ptr<spdlog::async_logger> referenceDropping;

    Setup() {
        auto manager = std::make_shared<const ZarnLogFileManager>(bundle, root / "Logs");
        proxy = std::make_shared<ZarnLogProxy>(manager, ZarnLoggerFactory());
        LoggerConfigurationsContainer::shared()[dropping] = LoggerConfiguration{LogLevel::error, LogLevel::off};
        LoggerConfigurationsContainer::shared()[bundle] = LoggerConfiguration{LogLevel::verbose, LogLevel::off};

        // The same queue size and the same overflow policy as ours, one writer thread, a line of the
        // same parts (date with offset, bundle, level, thread, text).
        pool = std::make_shared<spdlog::details::thread_pool>(ZarnLogProxy::kQueueCapacity, 1);
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>((root / "spdlog.log").string(), true);
        sink->set_pattern("%Y-%m-%d %H:%M:%S.%e %z [Bench] [%l] %t > %v");
        reference = std::make_shared<spdlog::async_logger>("bench", sink, pool, spdlog::async_overflow_policy::overrun_oldest);
        reference->set_level(spdlog::level::trace);
        referenceDropping = std::make_shared<spdlog::async_logger>("quiet", sink, pool,
                                                                   spdlog::async_overflow_policy::overrun_oldest);
        referenceDropping->set_level(spdlog::level::err);
    }
    ~Setup() {
        proxy->flush();
        proxy.reset();
        reference->flush();
        reference.reset();
        referenceDropping.reset();
        pool.reset();
    }

    // spdlog's flush() only queues a flush request: wait until its queue has run empty, then flush.
    void drainReference() const {
        while (pool->queue_size() != 0) std::this_thread::yield();
        reference->flush();
        while (pool->queue_size() != 0) std::this_thread::yield();
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

const char* const kText = "[VPN][VPNConnector] Did pick server: gw-1.example.org (openvpn_udp)";

void BM_DroppedCall_Ours(benchmark::State& state) {
    Logger logger(setup().dropping, setup().proxy);
    for (auto _ : state) logger.debug(kText, 0, __FILE__, __func__, __LINE__, {}, {}, true);
}
BENCHMARK(BM_DroppedCall_Ours);

void BM_DroppedCall_Spdlog(benchmark::State& state) {
    auto& logger = *setup().referenceDropping;
    for (auto _ : state) logger.debug(kText);
}
BENCHMARK(BM_DroppedCall_Spdlog);

// The caller's side only. A long run fills the queue and then overwrites its oldest entries, which
// costs the caller the same hand-over.
void BM_PassingCall_Ours(benchmark::State& state) {
    Logger logger(setup().bundle, setup().proxy);
    for (auto _ : state) logger.info(kText, 0, __FILE__, __func__, __LINE__, {}, {}, true);
    if (state.thread_index() == 0) logger.flush();  // the next benchmark starts with an empty queue
}
BENCHMARK(BM_PassingCall_Ours)->ThreadRange(1, 4)->UseRealTime();

void BM_PassingCall_Spdlog(benchmark::State& state) {
    auto& logger = *setup().reference;
    for (auto _ : state) logger.info(kText);
    if (state.thread_index() == 0) setup().drainReference();
}
BENCHMARK(BM_PassingCall_Spdlog)->ThreadRange(1, 4)->UseRealTime();

// Batches below the queue's capacity, each written out: every line counted reached the file.
constexpr int kBatch = static_cast<int>(ZarnLogProxy::kQueueCapacity / 4);

void BM_LinesReachingTheFile_Ours(benchmark::State& state) {
    Logger logger(setup().bundle, setup().proxy);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) logger.info(kText, 0, __FILE__, __func__, __LINE__, {}, {}, true);
        if (!logger.flush()) state.SkipWithError("flush timed out");
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LinesReachingTheFile_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LinesReachingTheFile_Spdlog(benchmark::State& state) {
    auto& logger = *setup().reference;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) logger.info(kText);
        setup().drainReference();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LinesReachingTheFile_Spdlog)->Unit(benchmark::kMillisecond)->UseRealTime();

// Counts the lines that carry `marker` in `path`, or in every file of the folder `path`.
long countLines(const fs::path& path, const std::string& marker) {
    std::vector<fs::path> files;
    if (fs::is_directory(path)) {
        for (const auto& entry : fs::directory_iterator(path)) files.push_back(entry.path());
    } else {
        files.push_back(path);
    }
    long n = 0;
    for (const auto& file : files) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) n += line.find(marker) != std::string::npos;
    }
    return n;
}

template <typename LogOne>
void burst(const LogOne& logOne) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kBurstThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kBurstLines / kBurstThreads; ++i) logOne(t, i);
        });
    }
    for (auto& th : threads) th.join();
}

// One burst per iteration, each with its own marker; the counter tells how many of its lines
// reached the file (the rest were dropped by the full queue).
void BM_Burst_Ours(benchmark::State& state) {
    Logger logger(setup().bundle, setup().proxy);
    long lost = 0;
    int round = 0;
    for (auto _ : state) {
        const std::string marker = " burst-ours-" + std::to_string(round++) + " ";
        burst([&](int t, int i) { logger.info(marker + std::to_string(t) + ":" + std::to_string(i)); });
        if (!logger.flush()) state.SkipWithError("flush timed out");
        state.PauseTiming();
        lost += kBurstLines - countLines(setup().root / "Logs", marker);  // the burst may span a roll
        state.ResumeTiming();
    }
    state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_Burst_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Burst_Spdlog(benchmark::State& state) {
    auto& logger = *setup().reference;
    long lost = 0;
    int round = 0;
    for (auto _ : state) {
        const std::string marker = " burst-spdlog-" + std::to_string(round++) + " ";
        burst([&](int t, int i) { logger.info(marker + std::to_string(t) + ":" + std::to_string(i)); });
        setup().drainReference();
        state.PauseTiming();
        lost += kBurstLines - countLines(setup().root / "spdlog.log", marker);
        state.ResumeTiming();
    }
    state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_Burst_Spdlog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Keeps what the console shows and remembers each run's figures for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    struct Figures {
        double nsPerCall = 0;  // wall time per call on each calling thread
        double itemsPerSecond = 0;
        double lost = 0;
    };
    std::map<std::string, Figures> figures;

    SummaryReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            Figures f;
            f.nsPerCall = run.GetAdjustedRealTime();
            if (auto it = run.counters.find("items_per_second"); it != run.counters.end()) f.itemsPerSecond = it->second;
            if (auto it = run.counters.find("lost"); it != run.counters.end()) f.lost = it->second;
            figures[run.benchmark_name()] = f;
        }
    }
};

void printSummary(const SummaryReporter& reporter) {
    auto find = [&](const std::string& name) -> const SummaryReporter::Figures* {
        auto it = reporter.figures.find(name);
        return it == reporter.figures.end() ? nullptr : &it->second;
    };
    std::printf("\n%-28s %14s %14s %8s  %s\n", "summary", "ours", "spdlog", "ratio", "goal");
    auto timeLine = [&](const char* what, const std::string& ours, const std::string& theirs, double goalNs) {
        const auto* a = find(ours);
        const auto* b = find(theirs);
        if (a == nullptr || b == nullptr) return;
        std::printf("%-28s %11.1f ns %11.1f ns %8.2f  < %.0f ns: %s\n", what, a->nsPerCall, b->nsPerCall,
                    a->nsPerCall / b->nsPerCall, goalNs, a->nsPerCall < goalNs ? "met" : "MISSED");
    };
    timeLine("dropped call", "BM_DroppedCall_Ours", "BM_DroppedCall_Spdlog", 50);
    for (int threads = 1; threads <= 4; threads *= 2) {
        const std::string suffix = "/real_time/threads:" + std::to_string(threads);
        const std::string what = "passing call, " + std::to_string(threads) + " thread" + (threads > 1 ? "s" : "");
        timeLine(what.c_str(), "BM_PassingCall_Ours" + suffix, "BM_PassingCall_Spdlog" + suffix, 1000);
    }
    const auto* ours = find("BM_LinesReachingTheFile_Ours/real_time");
    const auto* theirs = find("BM_LinesReachingTheFile_Spdlog/real_time");
    if (ours != nullptr && theirs != nullptr) {
        std::printf("%-28s %10.2f M/s %10.2f M/s %8.2f  >= 1 M/s: %s\n", "lines into the file", ours->itemsPerSecond / 1e6,
                    theirs->itemsPerSecond / 1e6, ours->itemsPerSecond / theirs->itemsPerSecond,
                    ours->itemsPerSecond >= 1e6 ? "met" : "MISSED");
    }
    const auto* burstOurs = find("BM_Burst_Ours/iterations:5/real_time");
    const auto* burstTheirs = find("BM_Burst_Spdlog/iterations:5/real_time");
    if (burstOurs != nullptr && burstTheirs != nullptr) {
        std::printf("%-28s %8.0f lost %8.0f lost %8s  nothing lost: %s\n", "burst 8 x 2,500 lines (x5)", burstOurs->lost,
                    burstTheirs->lost, "-", burstOurs->lost == 0 ? "met" : "MISSED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
