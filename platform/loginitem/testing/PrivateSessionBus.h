#pragma once

#include <memory>
#include <string>

namespace platform::loginitem::testing {

// A private dbus-daemon with the session configuration, stopped with the object. Starting it
// fails the constructor (std::runtime_error).
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& address() const { return address_; }

    // Whether `name` has an owner on the bus, asked over a connection of the test's own.
    bool hasOwner(const std::string& name) const;

private:
    struct Private;
    std::unique_ptr<Private> d_;
    std::string address_;
};

}  // namespace platform::loginitem::testing
