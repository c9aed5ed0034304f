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
// anything else is reported in the diagnostics and dropped. No bus, or no logind on it when the
// source is made: one diagnostics line, and no notices ever.
class LogindPowerEventSource final : public PowerEventSource {
public:
    // `busAddress` empty: the system bus; otherwise a D-Bus address (a private bus in tests). Make
    // it on the thread whose event loop is to deliver the notices (the main thread).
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

    PowerEventHandlers handlers_;
    std::unique_ptr<Receiver> receiver_;
};

}  // namespace platform::power
