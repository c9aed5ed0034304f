#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Events recorded by one thread, awaited by the test: texts in arrival order.
class EventLog {
public:
    void push(std::string event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        }
        cv_.notify_all();
    }
    // The next event not yet taken by next() or waitFor(); none when nothing comes in time.
    std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, timeout, [&] { return seen_ < events_.size(); })) return std::nullopt;
        return events_[seen_++];
    }
    // Waits for `event`, skipping the ones before it; false when it does not come in time.
    bool waitFor(const std::string& event, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] {
            for (; seen_ < events_.size(); ++seen_) {
                if (events_[seen_] == event) {
                    ++seen_;
                    return true;
                }
            }
            return false;
        });
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
    std::size_t seen_ = 0;
};
