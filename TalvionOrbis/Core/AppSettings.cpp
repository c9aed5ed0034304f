/*
 * Reads and writes the core's settings straight through to the user defaults, turning missing or
 * unusable values into defaults where a getter has one. The setters for the gate and the protocol
 * also post a notification, so that observers can follow a change. reset() goes through those two
 * setters and removes the other keys directly.
 */
#include "Core/AppSettings.h"

#include <nlohmann/json.hpp>

#include "Core/NotificationNames.h"
#include "Core/StartupValues.h"

namespace orbis {

AppSettings::AppSettings(platform::UserDefaults& defaults, platform::NotificationCenter& center)
    : defaults_(defaults), center_(center) {}

bool AppSettings::sablegateEnabled() const { return defaults_.boolean(Key::sablegateEnabled); }

// The comparison uses the effective value: false with nothing stored returns early and leaves the
// key absent. Absent has no such check and posts even if there was no key.
void AppSettings::setSablegateEnabled(std::optional<bool> enabled) {
    if (enabled && *enabled == sablegateEnabled()) return;
    if (enabled) {
        defaults_.set(Key::sablegateEnabled, *enabled);
    } else {
        defaults_.remove(Key::sablegateEnabled);
    }
    center_.post(NotificationName::sablegateDidChange);
}

// Not const, because reading can write: a missing value is stored as true too.
bool AppSettings::statusNotificationsEnabled() {
    auto value = defaults_.object(Key::statusNotificationsEnabled);
    if (value && value->is_boolean()) return value->get<bool>();
    defaults_.set(Key::statusNotificationsEnabled, true);
    return true;
}

void AppSettings::setStatusNotificationsEnabled(bool enabled) {
    defaults_.set(Key::statusNotificationsEnabled, enabled);
}

std::optional<Environment> AppSettings::environment() const {
    auto value = defaults_.object(Key::environment);
    if (!value) return defaultEnvironment;
    // A stored value of the wrong type counts as unknown and does not fall back to the default.
    if (!value->is_string()) return std::nullopt;
    return environmentFromRawValue(value->get<std::string>());
}

void AppSettings::setEnvironment(std::optional<Environment> environment) {
    defaults_.set(Key::environment, std::string(rawValue(environment.value_or(defaultEnvironment))));
}

VPNProtocolType AppSettings::vpnProtocol() const {
    if (auto text = defaults_.string(Key::vpnProtocol)) {
        if (auto type = vpnProtocolTypeFromRawValue(*text)) return *type;
    }
    return defaultProtocol;
}

void AppSettings::setVpnProtocol(std::optional<VPNProtocolType> type) {
    if (!type) {
        defaults_.remove(Key::vpnProtocol);
        center_.post(NotificationName::vpnProtocolDidChange);
        return;
    }
    // Compared with what the getter reports, so choosing the default protocol while nothing is
    // stored writes nothing.
    if (*type == vpnProtocol()) return;
    defaults_.set(Key::vpnProtocol, std::string(rawValue(*type)));
    if (*type != VPNProtocolType::automatic) center_.post(NotificationName::vpnProtocolDidChange);
}

std::optional<AppState> AppSettings::lastAppState(const BundlesStorageProtocol& bundles) const {
    auto value = defaults_.object(Key::lastAppState);
    if (!value) return std::nullopt;
    return AppState::fromDictionary(*value, bundles);
}

std::string AppSettings::tunnelAddressPrefix() const {
    return defaults_.string(Key::tunnelAddressPrefix).value_or(kDefaultTunnelAddressPrefix);
}

// Both setters are called with no value, so each posts its notification at every reset. With
// disconnectAlertOnQuit gone, a quit asks for confirmation again.
void AppSettings::reset() {
    defaults_.remove(Key::organizationId);
    defaults_.remove(Key::mqttClientId);
    defaults_.remove(Key::disconnectAlertOnQuit);
    defaults_.remove(Key::shouldInformAboutKeychain);
    setVpnProtocol(std::nullopt);
    setSablegateEnabled(std::nullopt);
    defaults_.remove(Key::statusNotificationsEnabled);
    defaults_.remove(Key::lastAppState);
}

}  // namespace orbis
