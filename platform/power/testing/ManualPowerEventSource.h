#pragma once

#include "power/PowerEventHandlers.h"
#include "power/PowerEventSource.h"

namespace platform::power::testing {

// A power source the test drives: post() delivers a notice at once, on the calling thread.
class ManualPowerEventSource final : public PowerEventSource {
public:
    HandlerId addHandler(Handler handler) override { return handlers_.add(std::move(handler)); }
    void removeHandler(HandlerId id) override { handlers_.remove(id); }

    void post(PowerEvent event) { handlers_.deliver(event); }
    std::size_t handlerCount() const { return handlers_.size(); }

private:
    PowerEventHandlers handlers_;
};

}  // namespace platform::power::testing
