#pragma once

// Records what the OpenVPN manager facade tells the application: status changes and delegate calls
// as text lines in the order they happened, and the library's log lines.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OvpnBridgeKit/OpenVPNManager.h"
#include "OvpnBridgeKit/OpenVPNManagerStatus.h"
#include "OvpnBridgeKit/OvpnBridgeKitLogger.h"

namespace OvpnBridgeKit::testing {

inline constexpr const char* kVPNManagerLogPrefix = "[VPN][OvpnBridgeKit][VPNManager] ";

// "connected 10.0.0.1 tag", "error 10.0.0.1 tag <error text or ->", "invalid".
inline std::string describe(const OpenVPNManagerStatus& s) {
    static const char* names[] = {"invalid",       "connected",    "reasserting",
                                  "disconnecting", "disconnected", "error"};
    std::string text = names[stateValue(s.kind)];
    if (s.kind == OpenVPNManagerStatus::Case::invalid) return text;
    text += " " + s.serverIp.value_or("-") + " " + s.tag.value_or("-");
    if (s.kind == OpenVPNManagerStatus::Case::error)
        text += " " + (s.error ? s.error->localizedDescription : "-");
    return text;
}

class FacadeEvents final : public OpenVPNManagerStatusObserver, public OpenVPNManagerDelegate {
  public:
    void openVPNManagerStatusDidChange(const OpenVPNManagerStatus& status) override {
        push(describe(status));
    }
    void didFailToConnectToVPN() override { push("delegate"); }

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool waitForCount(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return lines_.size() >= n; });
    }
    // Waits for a line that begins with `prefix`, looking from index `from` on; returns its index.
    std::optional<std::size_t> waitForLine(const std::string& prefix, std::size_t from = 0,
                                           std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        std::optional<std::size_t> found;
        cv_.wait_for(lock, limit, [&] {
            for (std::size_t i = from; i < lines_.size(); ++i) {
                if (lines_[i].rfind(prefix, 0) == 0) {
                    found = i;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::vector<std::string> since(std::size_t from) {
        auto all = lines();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }

  private:
    void push(std::string line) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
        }
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

class RecordingLogger final : public OvpnBridgeKitLogger {
  public:
    void info(const std::string& text) override { add("info " + text); }
    void debug(const std::string& text) override { add("debug " + text); }
    void error(const std::string& text) override { add("error " + text); }
    // Whether the line "<prefix><text>" was written at `level`, and how often.
    bool has(const std::string& level, const std::string& text) { return count(level, text) > 0; }
    std::size_t count(const std::string& level, const std::string& text) {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count(lines_.begin(), lines_.end(), level + " " + kVPNManagerLogPrefix + text));
    }
    // Waits until the line has been written (lines come from the library's own threads).
    bool waitFor(const std::string& level, const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const std::string line = level + " " + kVPNManagerLogPrefix + text;
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
    }
    std::string all() {
        std::lock_guard lock(mutex_);
        std::string s;
        for (auto& l : lines_) s += l + "\n";
        return s;
    }

  private:
    void add(std::string line) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
        }
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

// A facade as the application builds it, with a recorder as its delegate and first status
// observer, and the library's log going to a recording logger while it lives.
struct FacadeHarness {
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<FacadeEvents> events;
    std::unique_ptr<OpenVPNManager> manager;

    FacadeHarness() { OvpnBridgeKit::set(logger); }
    ~FacadeHarness() {
        manager.reset();
        OvpnBridgeKit::set(nullptr);
    }
    FacadeHarness(const FacadeHarness&) = delete;
    FacadeHarness& operator=(const FacadeHarness&) = delete;

    // Replaces the facade (and the recorder) by a new one on `environment`.
    void build(HelperClientEnvironment environment) {
        manager.reset();
        manager = std::make_unique<OpenVPNManager>("com.talvion.macos.orbis.helper",
                                                   "com.talvion.macos.orbis", std::move(environment));
        events = std::make_shared<FacadeEvents>();
        manager->setDelegate(events);
        manager->registerStatusObserver(std::shared_ptr<OpenVPNManagerStatusObserver>(events));
    }
};

}  // namespace OvpnBridgeKit::testing
