#pragma once

#include <memory>
#include <optional>
#include <string>

namespace orbis {

// The facts about this machine that go to the backend with sign-in, connection and analytics
// calls. Read anew at every call; nothing is cached.
class DeviceInfo {
  public:
    virtual ~DeviceInfo() = default;
    // The device identifier (Helper::macSerialNumber(): derived from the machine id, never the raw
    // machine id); none when it cannot be read.
    virtual std::optional<std::string> serialNumber() const = 0;
    // The computer's host name as the system reports it; none when it reports none.
    virtual std::optional<std::string> hostName() const = 0;

    // The real machine.
    static std::shared_ptr<const DeviceInfo> system();
};

// Fixed answers (tests, demos).
class FixedDeviceInfo final : public DeviceInfo {
  public:
    FixedDeviceInfo(std::optional<std::string> serial, std::optional<std::string> host)
        : serial_(std::move(serial)), host_(std::move(host)) {}
    std::optional<std::string> serialNumber() const override { return serial_; }
    std::optional<std::string> hostName() const override { return host_; }

  private:
    std::optional<std::string> serial_;
    std::optional<std::string> host_;
};

}  // namespace orbis
