#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "power/PowerEventSource.h"

namespace platform::power {

// The handler list behind a PowerEventSource: delivery works on a snapshot, so a handler may add
// or remove handlers (itself included) while a notice is delivered.
class PowerEventHandlers {
public:
    PowerEventSource::HandlerId add(PowerEventSource::Handler handler);
    void remove(PowerEventSource::HandlerId id);
    // Delivery leaves the list as it is.
    void deliver(PowerEvent event) const;
    std::size_t size() const;

private:
    struct Entry {
        PowerEventSource::HandlerId id;
        std::shared_ptr<PowerEventSource::Handler> handler;
        std::shared_ptr<bool> alive;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    PowerEventSource::HandlerId lastId_ = 0;
};

}  // namespace platform::power
