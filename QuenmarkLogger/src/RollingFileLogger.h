#pragma once

#include <spdlog/async_logger.h>  // declares what the thread pool's header needs
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/sink.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "QuenmarkLogger/FileLoggerProtocol.h"
#include "QuenmarkLogger/ZarnLogFileManager.h"
#include "QuenmarkLogger/ZarnLogFormatter.h"
#include "QuenmarkLogger/ZarnLogMessage.h"

namespace QuenmarkLogger {

// The file sink: receives encoded messages from the dispatcher's writer thread, formats them and
// appends them to the current log file of its file manager's folder.
//  - the first file's name is fixed when the sink is made (so it can be reported at once); it is
//    opened with the first line, appending when it exists (two processes started in the same ms);
//  - a file that has reached the size limit is closed and the next line starts a new file, whose
//    name sorts after the previous one (its time stamp is moved on by a millisecond where needed);
//  - when a file starts, the oldest of the manager's files beyond the count limit are removed;
//  - lines are collected and written when the dispatcher's queue runs empty, when 64 KiB are
//    pending, before a roll and at a flush, so a burst costs few system calls and an idle logger
//    leaves nothing unwritten;
//  - files are 0600 in a 0700 folder; a failure to open or write is reported to the platform's
//    diagnostics once per failure streak, the lines meanwhile are lost, and opening is tried again
//    at most once a second.
class RollingFileLogger final : public spdlog::sinks::sink, public FileLoggerProtocol {
public:
    RollingFileLogger(std::shared_ptr<const ZarnLogFileManager> fileManager, ZarnLogFormatter formatter,
                      RollingFileLimits limits);
    ~RollingFileLogger() override;

    // spdlog::sinks::sink, called on the writer thread.
    void log(const spdlog::details::log_msg& msg) override;
    void flush() override;
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    LogFileInfo currentLogFileInfo() const override;

    // The dispatcher's queue, to see when it runs empty and how many entries it dropped.
    void setThreadPool(std::weak_ptr<spdlog::details::thread_pool> pool) { pool_ = std::move(pool); }

    // Wire format between the proxy and the sink (the dispatcher's message carries bytes only).
    static void encode(const ZarnLogMessage& message, std::string& out);
    static void encodeBarrier(std::uint64_t barrier, std::string& out);

    // Flush barriers: the proxy sends one through the queue and waits until the sink has reached it.
    std::uint64_t nextBarrier();
    bool waitForBarrier(std::uint64_t barrier, std::chrono::milliseconds timeout);

private:
    void writeLine(const ZarnLogMessage& message);
    // `dropped`: the dispatcher's count of entries it has dropped so far.
    void noteDroppedEntries(std::size_t dropped);
    bool openIfNeeded();
    void rollIfNeeded();
    void writePending();
    void closeFile();
    void removeOldFiles();
    void reportFailure(const std::string& what, int error);
    void setCurrentPath(std::filesystem::path path);

    std::shared_ptr<const ZarnLogFileManager> fileManager_;
    ZarnLogFormatter formatter_;
    RollingFileLimits limits_;
    std::weak_ptr<spdlog::details::thread_pool> pool_;

    // Writer thread only.
    int fd_ = -1;
    std::uint64_t fileSize_ = 0;  // bytes in the file plus pending
    std::string pending_;
    bool failing_ = false;
    std::chrono::steady_clock::time_point lastOpenFailure_{};
    std::size_t droppedSeen_ = 0;
    Timestamp lastNameTime_;

    mutable std::mutex pathMutex_;
    std::filesystem::path currentPath_;

    std::mutex barrierMutex_;
    std::condition_variable barrierReached_;
    std::uint64_t barriersIssued_ = 0;
    std::uint64_t barriersReached_ = 0;
};

}  // namespace QuenmarkLogger
