/*
 * Logger for tests that gathers the three levels into one ordered list, with a single mutex
 * guarding every access to it.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "IkeTunnelKit/IkeTunnelKitLogger.h"

namespace IkeTunnelKit::testing {

// Keeps every library line as "<level> <text>"; lines may come from any thread.
class RecordingLogger final : public IkeTunnelKitLogger {
public:
    void info(const std::string& text) override { add("info " + text); }
    void debug(const std::string& text) override { add("debug " + text); }
    void error(const std::string& text) override { add("error " + text); }

    // Returns a copy made under the lock, so a test can compare it while other threads are still
    // adding lines.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    // Mutable so that the const lines() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace IkeTunnelKit::testing
