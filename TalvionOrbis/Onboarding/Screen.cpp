/*
 * Answers layout and navigation questions about a screen from its kind alone, never from what the
 * payload carries. The kind is the payload's index in the variant cast to Case, so both lists must
 * keep the same order or these answers go to the wrong screens.
 */
#include "Onboarding/Screen.h"

namespace orbis {

int Screen::preferredWidth() const {
    return kind() == Case::vpnProfile ? 770 : 500;
}

// With the width above, verifyCode gets 500 × 350, while showAlert is 500 wide and keeps its own
// height.
std::optional<int> Screen::preferredHeight() const {
    switch (kind()) {
        case Case::showAlert:
        case Case::vpnProfile:
            return std::nullopt;
        default:
            return 350;
    }
}

// A new case allows navigation unless it is listed here.
bool Screen::allowsNavigation() const {
    switch (kind()) {
        case Case::showRecoveryCodes:
        case Case::showAlert:
        case Case::welcome:
        case Case::vpnProfile:
            return false;
        default:
            return true;
    }
}

// A new two-factor case must be added to this list, since the default is false.
bool Screen::isTwoFactor() const {
    switch (kind()) {
        case Case::chooseSetupMethod:
        case Case::enableSMS:
        case Case::verifyCode:
        case Case::showRecoveryCodes:
        case Case::showAlert:
        case Case::suggestTOTPApp:
        case Case::scanQRCode:
        case Case::enterRecoveryCode:
            return true;
        default:
            return false;
    }
}

// There is no default, so a compiler can warn about a case without a name. The last return serves
// values outside the enumeration.
const char* name(Screen::Case kind) {
    switch (kind) {
        case Screen::Case::chooseLogin:
            return "chooseLogin";
        case Screen::Case::googleLogin:
            return "googleLogin";
        case Screen::Case::azureADLogin:
            return "azureADLogin";
        case Screen::Case::oktaLogin:
            return "oktaLogin";
        case Screen::Case::chooseSetupMethod:
            return "chooseSetupMethod";
        case Screen::Case::enableSMS:
            return "enableSMS";
        case Screen::Case::verifyCode:
            return "verifyCode";
        case Screen::Case::showRecoveryCodes:
            return "showRecoveryCodes";
        case Screen::Case::showAlert:
            return "showAlert";
        case Screen::Case::suggestTOTPApp:
            return "suggestTOTPApp";
        case Screen::Case::scanQRCode:
            return "scanQRCode";
        case Screen::Case::enterRecoveryCode:
            return "enterRecoveryCode";
        case Screen::Case::welcome:
            return "welcome";
        case Screen::Case::accountLogin:
            return "accountLogin";
        case Screen::Case::vpnProfile:
            return "vpnProfile";
    }
    return "unknown";
}

}  // namespace orbis
