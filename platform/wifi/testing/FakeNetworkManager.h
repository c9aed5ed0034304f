#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::wifi::testing {

// A stand-in for NetworkManager on a private system bus that it starts itself: one connection that
// owns "org.freedesktop.NetworkManager" and serves the manager, its devices and their access points
// as the test sets them up: GetDevices, and Properties.Get / GetAll for "DeviceType" and
// "Interface" of a device, "ActiveAccessPoint" of a Wi-Fi device and "Ssid" (bytes) of an access
// point. Its objects answer on a thread of their own, so a client may make blocking calls from the
// test's thread. Each change sends NetworkManager's signal and returns once the daemon has routed
// it, so changes made one after another reach a listener in that order. Failing to start throws
// std::runtime_error.
class FakeNetworkManager {
public:
    // NetworkManager's device types.
    static constexpr std::uint32_t kEthernet = 1;
    static constexpr std::uint32_t kWiFi = 2;

    // `ownName` false: a bus without NetworkManager (it can join later).
    explicit FakeNetworkManager(bool ownName = true);
    ~FakeNetworkManager();
    FakeNetworkManager(const FakeNetworkManager&) = delete;
    FakeNetworkManager& operator=(const FakeNetworkManager&) = delete;

    // The private bus's address, for the bus-address seam.
    const std::string& address() const;

    // Adds a device at the end of the device list and sends DeviceAdded; gives its object path.
    std::string addDevice(const std::string& interfaceName, std::uint32_t type);
    // Takes the device off the list and sends DeviceRemoved.
    void removeDevice(const std::string& devicePath);
    // Associates a Wi-Fi device with a new access point named `ssid` (its bytes), or with none,
    // and sends PropertiesChanged for its "ActiveAccessPoint".
    void setActiveAccessPoint(const std::string& devicePath, const std::optional<std::string>& ssid);
    // Sends PropertiesChanged for another property of a Wi-Fi device (a finished scan), which
    // changes no network.
    void finishScan(const std::string& devicePath);
    // Sends a PropertiesChanged that claims a new access point from another connection, one that
    // does not own NetworkManager's name.
    void sendImpostorChange(const std::string& devicePath);
    // GetDevices answers with an error while false.
    void setDeviceListReadable(bool readable);
    // NetworkManager leaves the bus or joins it again; its devices stay as they were.
    void leaveBus();
    void joinBus();

    // How many GetDevices calls were answered.
    int deviceListReads() const;

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

}  // namespace platform::wifi::testing
