#pragma once

#include <optional>

#include "network/ReachabilityMonitor.h"

namespace platform::network::testing {

// A monitor the test drives: `startFailures` failing starts come first, then starts succeed;
// report() sets the reachability and calls the listener at once, on the calling thread.
class ManualReachabilityMonitor final : public ReachabilityMonitor {
public:
    void setListener(Listener listener) override { listener_ = std::move(listener); }
    bool startListening() override {
        ++startCalls;
        if (startFailures > 0) {
            --startFailures;
            return false;
        }
        listening = true;
        return true;
    }
    Reachability reachability() const override { return current; }

    void report(Reachability reachability) {
        current = reachability;
        if (listener_) listener_(reachability);
    }

    int startFailures = 0;
    int startCalls = 0;
    bool listening = false;
    Reachability current = Reachability::unknown;

private:
    Listener listener_;
};

}  // namespace platform::network::testing
