#include "QuenmarkLogger/ZarnLogProxy.h"

#include <pthread.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>

#include <atomic>
#include <cstdlib>

#include "QuenmarkLogger/LoggerConfiguration.h"
#include "RollingFileLogger.h"
#include "bundle/Bundle.h"
#include "diagnostics/Diagnostics.h"

namespace QuenmarkLogger {
namespace {

thread_local bool tIsWriterThread = false;

spdlog::level::level_enum packageLevel(LogFlag flag) {
    switch (LogLevel::ceilLogFlag(flag).rawValue()) {
        case 1: return spdlog::level::err;
        case 3: return spdlog::level::warn;
        case 7: return spdlog::level::info;
        case 15: return spdlog::level::debug;
        default: return spdlog::level::trace;
    }
}

std::atomic<bool> gDefaultProxyMade{false};

// Lines still queued when the process exits normally are written first (bounded wait, so a stuck
// disk cannot hold the exit for ever).
void flushDefaultProxyAtExit() {
    if (gDefaultProxyMade.load()) ZarnLogProxy::defaultProxy().flush(std::chrono::seconds(10));
}

// Registered while the library loads, before any object of a program that uses the library can be
// made: exit handlers run in the reverse order of their registration, so this one runs after the
// destructors of every static object, including those made before the first logger, and what
// they log reaches the file.
[[maybe_unused]] const int gExitFlushRegistered = std::atexit(flushDefaultProxyAtExit);

}  // namespace

ZarnLogProxy::ZarnLogProxy(std::shared_ptr<const ZarnLogFileManager> fileManager,
                           const ZarnLoggerFactoryProtocol& factory) {
    auto sink = factory.makeFileLogger(std::move(fileManager));
    pool_ = std::make_shared<spdlog::details::thread_pool>(kQueueCapacity, 1, [] {
        tIsWriterThread = true;
        pthread_setname_np(pthread_self(), "QuenmarkLogger");
    });
    sink->setThreadPool(pool_);
    fileLog_ = std::make_shared<spdlog::async_logger>("QuenmarkLogger", sink, pool_,
                                                      spdlog::async_overflow_policy::overrun_oldest);
    fileLog_->set_level(spdlog::level::trace);  // the proxy has filtered already
    fileLog_->flush_on(spdlog::level::off);
    fileLog_->set_error_handler([](const std::string& error) {
        platform::diagnostics::report(platform::diagnostics::Severity::error, "[QuenmarkLogger] " + error);
    });
    sink_ = sink;
}

// The dispatcher goes first (it only drops its reference); the pool then writes what is queued and
// joins its thread; the sink closes its file when the last queued message releases it.
ZarnLogProxy::~ZarnLogProxy() {
    fileLog_.reset();
    pool_.reset();
}

std::shared_ptr<ZarnLogProxy> ZarnLogProxy::defaultProxyPointer() {
    // Never destroyed: log calls may come from other objects' destructors during exit.
    static auto* proxy = [] {
        auto fileManager = std::make_shared<const ZarnLogFileManager>(platform::Bundle::main());
        const ZarnLoggerFactory factory(ZarnLogFormatter::Options::file, ZarnLogFormatter::Options::console);
        auto* p = new std::shared_ptr<ZarnLogProxy>(std::make_shared<ZarnLogProxy>(fileManager, factory));
        gDefaultProxyMade.store(true);
        return p;
    }();
    return *proxy;
}

ZarnLogProxy& ZarnLogProxy::defaultProxy() { return *defaultProxyPointer(); }

std::weak_ptr<FileLoggerProtocol> ZarnLogProxy::fileLogger() const {
    return std::weak_ptr<RollingFileLogger>(sink_);
}

void ZarnLogProxyProtocol::log(ZarnLogMessage message, bool async) {
    if (!LoggerConfigurationsContainer::shared().fileLogLevel(*message.bundle).allows(message.flag)) return;
    logUnfiltered(std::move(message), async);
}

void ZarnLogProxy::logUnfiltered(ZarnLogMessage message, bool async) {
    // Not a thread_local buffer: the main thread's are destroyed before static destructors, which
    // may still log.
    std::string encoded;
    RollingFileLogger::encode(message, encoded);
    fileLog_->log(message.timestamp, spdlog::source_loc{}, packageLevel(message.flag),
                  spdlog::string_view_t(encoded.data(), encoded.size()));
    if (!async) flush();
}

bool ZarnLogProxy::flush(std::chrono::milliseconds timeout) {
    auto sink = sink_.lock();
    if (!sink) return false;
    if (tIsWriterThread) {  // waiting on the writer from the writer would only time out
        sink->flush();
        return true;
    }
    const std::uint64_t barrier = sink->nextBarrier();
    std::string encoded;
    RollingFileLogger::encodeBarrier(barrier, encoded);
    fileLog_->log(std::chrono::system_clock::now(), spdlog::source_loc{}, spdlog::level::critical,
                  spdlog::string_view_t(encoded.data(), encoded.size()));
    return sink->waitForBarrier(barrier, timeout);
}

}  // namespace QuenmarkLogger
