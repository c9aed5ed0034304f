#pragma once

#include <memory>
#include <string>

#include "power/PowerEventHandlers.h"
#include "power/PowerEventSource.h"

namespace platform::power {

// Power notices from systemd-logind's manager object on the system bus:
// PrepareForSleep(true) is willSleep, PrepareForSleep(false) didWake, PrepareForShutdown(true)
// willPowerOff (PrepareForShutdown(false), a cancelled shutdown, is no notice). Only signals sent
// by the current owner of "org.freedesktop.login1" count, and only with one Boolean argument;
// anything else is reported in the diagnostics and dropped. The bus is reached when the source is
// first asked (the first handler added, or isWatching()), not when it is made: a start whose first
// window needs no notices does not wait for the system bus. No bus, or no logind on it then: one
// diagnostics line, and no notices ever.
class LogindPowerEventSource final : public PowerEventSource {
public:
    // `busAddress` empty: the system bus; otherwise a D-Bus address (a private bus in tests). Ask it
    // first on the thread whose event loop is to deliver the notices (the main thread).
    explicit LogindPowerEventSource(const std::string& busAddress = {});
    ~LogindPowerEventSource() override;
    LogindPowerEventSource(const LogindPowerEventSource&) = delete;
    LogindPowerEventSource& operator=(const LogindPowerEventSource&) = delete;

    HandlerId addHandler(Handler handler) override;
    void removeHandler(HandlerId id) override;

    // Whether the source watches logind (false after the one diagnostics line).
    bool isWatching() const;

private:
    class Receiver;

    // Made on the first question.
    Receiver& receiver() const;

    std::string busAddress_;
    PowerEventHandlers handlers_;
    // Asking whether the source watches connects it: made by a const question too.
    mutable std::unique_ptr<Receiver> receiver_;
};

}  // namespace platform::power
