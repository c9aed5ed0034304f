#pragma once

#include <memory>
#include <string>
#include <vector>

class QVariant;

namespace platform::power::testing {

// A private dbus-daemon with a stand-in for systemd-logind: one connection that owns
// "org.freedesktop.login1" (unless `ownName` is false: a bus without logind) and sends the
// manager's signals as the test asks. Starting the daemon or taking the name fails the
// constructor (std::runtime_error). Each send returns once the daemon has routed the signal, so
// signals sent one after another reach a listener in that order, whichever connection sent them.
class FakeLogind {
public:
    explicit FakeLogind(bool ownName = true);
    ~FakeLogind();
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    // The private bus's address, for the bus-address seam.
    const std::string& address() const { return address_; }

    // Sends PrepareForSleep / PrepareForShutdown with one Boolean, as logind does.
    void prepareForSleep(bool start);
    void prepareForShutdown(bool start);
    // Sends a manager signal with any arguments (none, or of the wrong type), from logind's
    // connection or, with `asImpostor`, from another connection that does not own the name.
    void sendSignal(const std::string& member, const std::vector<QVariant>& arguments, bool asImpostor = false);

private:
    struct Private;
    std::unique_ptr<Private> d_;
    std::string address_;
};

}  // namespace platform::power::testing
