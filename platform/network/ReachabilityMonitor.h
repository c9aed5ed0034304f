#pragma once

#include <functional>

namespace platform::network {

// Whether the internet can be reached at all (no particular host).
enum class Reachability { unknown, notReachable, reachable };

const char* toString(Reachability reachability);

// A watch of the machine's reachability. Used on the main thread: startListening() is called
// there and the listener runs there, from the event loop.
class ReachabilityMonitor {
public:
    using Listener = std::function<void(Reachability)>;

    virtual ~ReachabilityMonitor() = default;

    // Replaces the listener (none: reports are dropped). Set it before startListening().
    virtual void setListener(Listener listener) = 0;
    // Starts the watch; true when it runs (also when it already ran). Once it runs, the listener
    // gets the current reachability soon after, from the event loop, and then a report after each
    // change the mechanism sees. A report may repeat the one before it. False: nothing runs and a
    // later call tries again.
    virtual bool startListening() = 0;
    // The reachability as last seen; unknown before the watch runs.
    virtual Reachability reachability() const = 0;
};

}  // namespace platform::network
