/*
 * Maps the event enumerators to the texts that are sent, and builds the two-factor labels from a
 * prefix and a method. The three fixed vocabularies are arrays indexed by the enumerator's value,
 * so position alone ties a text to its enumerator. The tables are constant and static, so the
 * returned views stay valid for the whole run and can be read from any thread.
 */
#include "Telemetra/TelemetraEvent.h"

#include <array>

namespace orbis {

std::string_view categoryText(TelemetraCategory category) {
    // Order must follow TelemetraCategory: autoConnect is 7 and picks the eighth text,
    // "Auto-connect".
    static constexpr std::array<std::string_view, 11> texts = {
        "App",     "Onboarding",   "Login",        "Main",    "VPN", "Preferences",
        "General", "Auto-connect", "VPN Protocol", "Account", "2FA",
    };
    // at() throws std::out_of_range for a value beyond the table, such as an enumerator added
    // without its text.
    return texts.at(static_cast<std::size_t>(category));
}

std::string_view actionText(TelemetraAction action) {
    // Sized by kTelemetraActionCount: an extra text does not compile, but a lacking one leaves an
    // empty view at the end, which at() returns without complaint.
    static constexpr std::array<std::string_view, kTelemetraActionCount> texts = {
        "App start",
        "Show Onboarding",
        "Enter organization ID",
        "Login with password",
        "Login with Google",
        "Login with Azure AD",
        "Login with Okta",
        "Show main screen",
        "Show no gateways screen",
        "Show loading screen",
        "Auto-connect to Gateway",
        "Connect to Gateway",
        "Connecting to Gateway",
        "Connected to Gateway",
        "Disconnect from Gateway",
        "Unknown disconnect from Gateway",
        "Show Preferences",
        "Open General preferences",
        "Open Auto-connect preferences",
        "Open VPN Protocol preferences",
        "Open Account preferences",
        "Launch app on login",
        "When app launches",
        "When using untrusted WiFi",
        "Select the Gateway",
        "Select VPN Protocol",
        "Log out",
        "2FA auth required",
        "2FA setup required",
        "Open 2FA methods list",
        "Open authentication app download suggestion",
        "Show QR code",
        "Open authentication app verification",
        "Show recovery codes",
        "Open phone number input",
        "Open phone number verification",
        "Open login with 2FA code prompt",
        "Enable 2FA",
        "Enable alternative 2FA method prompt",
        "Login with 2FA",
        "Disable 2FA",
    };
    return texts.at(static_cast<std::size_t>(action));
}

std::string_view labelText(TelemetraLabel label) {
    // Order must follow TelemetraLabel: logoutInitiatedByApp is 10 and picks "Logout initiated by
    // app".
    static constexpr std::array<std::string_view, 12> texts = {
        "Enter organization ID successful",
        "Enter organization ID unsuccessful",
        "Login successful",
        "Login unsucessful",
        "Enabled launch app on login",
        "Disabled launch app on login",
        "Enabled when app launches",
        "Disabled when app launches",
        "Enabled when using untrusted WiFi",
        "Disabled when using untrusted WiFi",
        "Logout initiated by app",
        "Logout initiated by user",
    };
    return texts.at(static_cast<std::size_t>(label));
}

// Each prefix ends with an opening backtick, which text() closes after the method.
std::string_view TwoFactorEventLabel::prefix(Kind kind) {
    switch (kind) {
        case Kind::prompt:
            return "Open login with 2FA code prompt using method: `";
        case Kind::verificationUnsuccessful:
            return "2FA code verification unsuccessful using method: `";
        case Kind::verificationSuccessful:
            return "2FA code verification successful using method: `";
        case Kind::setupAlternative:
            return "Setup alternative 2FA method: `";
        case Kind::skipAlternative:
            return "Skip alternative 2FA method setup with method: `";
        case Kind::disable:
            return "Disable 2FA method: `";
    }
    // Reached only by a value outside the enumerators; each named kind returns above.
    return "";
}

std::string TwoFactorEventLabel::text() const {
    // Kind disable with method "sms" gives "Disable 2FA method: `sms`". The method goes in as it
    // is, without escaping.
    return std::string(prefix(kind)) + method + "`";
}

}  // namespace orbis
