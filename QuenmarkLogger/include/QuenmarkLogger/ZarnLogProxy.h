#pragma once

#include <chrono>
#include <memory>

#include "QuenmarkLogger/FileLoggerProtocol.h"
#include "QuenmarkLogger/ZarnLogMessage.h"
#include "QuenmarkLogger/ZarnLoggerFactory.h"

namespace spdlog {
class async_logger;
namespace details {
class thread_pool;
}
}  // namespace spdlog

namespace QuenmarkLogger {

// Where a Logger hands its messages: filters by the bundle's file level, then writes.
class ZarnLogProxyProtocol {
public:
    virtual ~ZarnLogProxyProtocol() = default;
    // The file sink (empty when there is none or it is gone).
    virtual std::weak_ptr<FileLoggerProtocol> fileLogger() const = 0;
    // Drops the message when its flag is not in its bundle's file level; otherwise hands it to
    // logUnfiltered(). With `async` true the call returns without waiting for the write; with false
    // it returns once the line has been written. The filter is the same for every proxy.
    void log(ZarnLogMessage message, bool async);
    // Hands the message on whatever its bundle's level: for the library's own lines (level changes,
    // start-up details), which tell how to read the log and must not be swallowed by the very level
    // change they report.
    virtual void logUnfiltered(ZarnLogMessage message, bool async) = 0;
    // Waits until every message handed over before the call has been written to the file (or the
    // timeout passes); true when it has. Later log calls stay asynchronous.
    virtual bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(10)) = 0;
};

// The proxy over the logging package: its own asynchronous dispatcher (one writer thread, not the
// package's global registry) with exactly one sink, the rolling file logger.
//
// Hand-over: a log call encodes the message into the dispatcher's bounded queue (8192 entries) and
// returns. When the queue is full the oldest waiting entry is dropped to make room (overrun policy)
// rather than blocking the caller, so a flood of lines can never stall the caller; the file then
// notes how many lines were lost. The caller only ever takes the queue's short lock.
class ZarnLogProxy final : public ZarnLogProxyProtocol {
public:
    static constexpr std::size_t kQueueCapacity = 8192;

    ZarnLogProxy(std::shared_ptr<const ZarnLogFileManager> fileManager, const ZarnLoggerFactoryProtocol& factory);
    ~ZarnLogProxy() override;  // writes what is queued, then stops the writer
    ZarnLogProxy(const ZarnLogProxy&) = delete;
    ZarnLogProxy& operator=(const ZarnLogProxy&) = delete;

    // The one proxy of the process, made on first use for the main bundle's folder with the default
    // factory; it lives until the process ends and writes what is still queued at exit.
    static ZarnLogProxy& defaultProxy();
    static std::shared_ptr<ZarnLogProxy> defaultProxyPointer();

    std::weak_ptr<FileLoggerProtocol> fileLogger() const override;
    void logUnfiltered(ZarnLogMessage message, bool async) override;
    bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(10)) override;

private:
    std::weak_ptr<RollingFileLogger> sink_;  // owned by the dispatcher
    std::shared_ptr<spdlog::details::thread_pool> pool_;
    std::shared_ptr<spdlog::async_logger> fileLog_;
};

}  // namespace QuenmarkLogger
