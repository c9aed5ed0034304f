#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "QuenmarkLogger/FileLoggerProtocol.h"
#include "QuenmarkLogger/ZarnLogMessage.h"
#include "QuenmarkLogger/ZarnLoggerFactory.h"

namespace QuenmarkLogger {

class RecordQueue;  // private to the library

// One log call as a Logger hands it over once its level let it pass, before any message is built:
// views of the caller's values, valid during the call only.
struct LogCall {
    LogFlag flag = LogFlag::info;
    std::string_view text;
    long context = 0;
    const char* file = "";
    const char* function = "";
    unsigned line = 0;
    const LogTag* tag = nullptr;  // none when null
    std::optional<Timestamp> timestamp;  // none: the moment of the call
    const platform::Bundle* bundle = nullptr;
    // What a line shows for the bundle (ZarnLogMessage::shownBundleName), worked out once per Logger.
    const std::optional<std::string>* shownBundleName = nullptr;
};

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
    // A call whose level its Logger has already checked. By default the message is built here (the
    // calling thread's id, name and queue label) and handed to logUnfiltered(); a proxy may take
    // the call's parts without building it.
    virtual void logCall(const LogCall& call, bool async);
    // Waits until every message handed over before the call has been written to the file (or the
    // timeout passes); true when it has. Later log calls stay asynchronous.
    virtual bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(10)) = 0;
};

// The proxy that writes the process's log file: a bounded queue of fixed-size records and one
// writer thread that formats them into the rolling file sink.
//
// Hand-over: a log call claims a record in the queue (a compare-and-swap on its position, no lock),
// copies the line's parts into it (texts that do not fit go to one allocation of their own) and
// returns; it wakes the writer only when the writer sleeps. When the queue is full the oldest
// waiting line is dropped to make room rather than blocking the caller, so a flood of lines can
// never stall the caller; the file then notes how many lines were lost. The writer takes no lock
// per line and formats into a reused buffer, which it writes when the queue runs empty, when 64 KiB
// are pending, before a roll and at a flush.
class ZarnLogProxy final : public ZarnLogProxyProtocol {
public:
    // Room for a burst of 20,000 lines from many threads with nothing lost, whatever the writer's
    // pace (256 bytes a record, touched as the queue first fills).
    static constexpr std::size_t kQueueCapacity = 32768;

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
    void logCall(const LogCall& call, bool async) override;
    bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(10)) override;

private:
    struct Parts;
    void enqueue(const Parts& parts, bool async);
    void runWriter();
    void wakeWriter();

    std::shared_ptr<RollingFileLogger> sink_;
    bool carryFile_ = false;      // the sink's lines show the file name
    bool carryFunction_ = false;  // the sink's lines show the function
    std::unique_ptr<RecordQueue> queue_;

    // Flush barriers: the writer has reached a barrier once it wrote every line queued before it.
    std::atomic<std::uint64_t> barriersIssued_{0};
    std::mutex barrierMutex_;
    std::condition_variable barrierReached_;
    std::uint64_t barriersReached_ = 0;

    std::atomic<bool> stopping_{false};
    std::thread writer_;
};

}  // namespace QuenmarkLogger
