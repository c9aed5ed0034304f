#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orbis {

class UsersStorageProtocol;

// A width and height in whole points (truncated toward zero), printed "<w>x<h>".
struct FrameSize {
    int width = 0;
    int height = 0;
    std::string text() const { return std::to_string(width) + "x" + std::to_string(height); }
};

// The facts about the device and the application that every analytics event carries. Each is read
// when an event is made; a missing fact only leaves out its parameter.
class TelemetraDevice {
  public:
    virtual ~TelemetraDevice() = default;
    virtual std::optional<std::string> serialNumber() const = 0;       // "cid"
    virtual std::string systemVersion() const = 0;                     // "ua"
    virtual std::optional<std::string> storedCountryCode() const = 0;  // "geoid", first choice
    virtual std::optional<std::string> wifiCountryCode() const = 0;    // "geoid", second choice
    virtual std::optional<FrameSize> mainScreenSize() const = 0;       // "sr"
    virtual std::optional<std::string> bundleIdentifier() const = 0;   // "dh"
    virtual std::optional<FrameSize> mainWindowSize() const = 0;       // "vp"
};

// The real machine: the device identifier, the operating system's own description, the primary
// screen and the main bundle. The member's country, the Wi-Fi country and the main window come from
// sources the application sets (none by default).
class SystemTelemetraDevice final : public TelemetraDevice {
  public:
    std::optional<std::string> serialNumber() const override;
    std::string systemVersion() const override;
    std::optional<std::string> storedCountryCode() const override;
    std::optional<std::string> wifiCountryCode() const override;
    std::optional<FrameSize> mainScreenSize() const override;
    std::optional<std::string> bundleIdentifier() const override;
    std::optional<FrameSize> mainWindowSize() const override;

    std::shared_ptr<const UsersStorageProtocol> usersStorage;
    std::function<std::optional<std::string>()> wifiCountrySource;
    std::function<std::optional<FrameSize>()> mainWindowSource;
};

}  // namespace orbis
