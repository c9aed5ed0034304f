#pragma once

#include <cstdint>
#include <functional>

namespace platform::power {

// The machine's power notices, as a desktop application sees them.
enum class PowerEvent {
    willSleep,     // the machine is about to suspend or hibernate
    didWake,       // the machine has resumed
    willPowerOff,  // the machine is about to power off or reboot
};

// Tells its handlers about the machine's sleep, wake and power-off. Handlers are called on the
// thread that made the source (the main thread, whose event loop delivers the notices), one after
// another in the order they were added. A source that cannot watch the machine says so once in
// the platform's diagnostics and then delivers nothing; that is not an error for its users.
class PowerEventSource {
public:
    using Handler = std::function<void(PowerEvent)>;
    using HandlerId = std::uint64_t;

    virtual ~PowerEventSource() = default;

    // Adds a handler; the id (never 0) removes it again.
    virtual HandlerId addHandler(Handler handler) = 0;
    // A handler removed while a notice is being delivered is not called after this returns.
    // Unknown ids are ignored.
    virtual void removeHandler(HandlerId id) = 0;
};

}  // namespace platform::power
