#pragma once

// Stand-ins shared by the application's test groups: the device facts analytics events carry, the
// current application state as the auto-connect rules, the main view and the status item read it,
// and the VPN layer's random choices.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "Core/AppStateManager.h"
#include "Telemetra/TelemetraDevice.h"
#include "VPN/RandomSource.h"

namespace orbis::testing {

// Fixed device facts: the identifier "cid-1", a Debian 12 system and the application's bundle
// identifier; no stored or Wi-Fi country and no screen or window size unless the test sets them.
struct FixedTelemetraDevice final : TelemetraDevice {
    FixedTelemetraDevice() = default;
    // With the member's stored country ("geoid").
    explicit FixedTelemetraDevice(std::optional<std::string> storedCountry)
        : stored(std::move(storedCountry)) {}

    std::optional<std::string> serialNumber() const override { return serial; }
    std::string systemVersion() const override { return "Debian GNU/Linux 12 (bookworm)"; }
    std::optional<std::string> storedCountryCode() const override { return stored; }
    std::optional<std::string> wifiCountryCode() const override { return wifi; }
    std::optional<FrameSize> mainScreenSize() const override { return screen; }
    std::optional<std::string> bundleIdentifier() const override { return bundle; }
    std::optional<FrameSize> mainWindowSize() const override { return window; }

    std::optional<std::string> serial = "cid-1";
    std::optional<std::string> stored;
    std::optional<std::string> wifi;
    std::optional<FrameSize> screen;
    std::optional<FrameSize> window;
    std::optional<std::string> bundle = "com.talvion.macos.orbis";
};

// The application state the test sets; disconnected (no gateway) until then.
struct SettableAppState final : AppStateSource {
    const AppState& currentState() const override { return state; }
    AppState state = AppState::disconnected(nullptr, std::nullopt, std::nullopt);
};

// Always the same answer (clamped to the bound): fixes every pick and shuffle.
class FixedRandom final : public RandomSource {
  public:
    explicit FixedRandom(std::size_t value = 0) : value_(value) {}
    std::size_t uniform(std::size_t bound) override { return value_ < bound ? value_ : bound - 1; }

  private:
    std::size_t value_;
};

}  // namespace orbis::testing
