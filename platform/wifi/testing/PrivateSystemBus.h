#pragma once

#include <memory>
#include <string>

#include "testing/TestSupport.h"

class QProcess;

namespace platform::wifi::testing {

// A dbus-daemon of the system type on a socket in a private folder, with a policy that lets any
// connection own any name and call anything (what a stand-in for a system service needs). It stops
// when the object goes. Failing to start throws std::runtime_error.
class PrivateSystemBus {
public:
    PrivateSystemBus();
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    // The bus's address, for the bus-address seams.
    const std::string& address() const { return address_; }

private:
    platform::testing::TemporaryDirectory folder_{"system-bus"};
    std::unique_ptr<QProcess> daemon_;
    std::string address_;
};

}  // namespace platform::wifi::testing
