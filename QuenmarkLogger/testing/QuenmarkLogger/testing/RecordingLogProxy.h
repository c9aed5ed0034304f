#pragma once

#include <mutex>
#include <vector>

#include "QuenmarkLogger/LoggerConfiguration.h"
#include "QuenmarkLogger/ZarnLogProxy.h"

namespace QuenmarkLogger::testing {

// A proxy that keeps messages in memory instead of writing them: log() filters by the bundle's file
// level as for every proxy, and this one records what passes. Give it to a Logger (or install a
// Logger over it with Logger::setLogger to catch the library's own lines).
class RecordingLogProxy final : public ZarnLogProxyProtocol {
public:
    std::weak_ptr<FileLoggerProtocol> fileLogger() const override { return {}; }

    void logUnfiltered(ZarnLogMessage message, bool /*async*/) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
    }

    bool flush(std::chrono::milliseconds) override { return true; }

    std::vector<ZarnLogMessage> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& m : messages_) out.push_back(m.text);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<ZarnLogMessage> messages_;
};

}  // namespace QuenmarkLogger::testing
