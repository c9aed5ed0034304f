/*
 * Lists the content of the method choice as variants in display order, which the screen walks once
 * to build its widgets.
 */
#include "2FA/Choose2FAMethod/Choose2FAMethodDataProvider.h"

#include "Shared/Localization.h"

namespace orbis {

std::vector<Choose2FAMethodDataProvider::ViewType> Choose2FAMethodDataProvider::rows() const {
    using Method = TwoFactorAuthMethod::Method;
    // Both method rows use the same button text, so a press is told apart by the row's method
    // value.
    return {
        Headlines{title, subtitle},
        MethodRow{Method::totp, localized("account_2fa_enable_totp_method_title"),
                  localized("setup_2fa_enable_totp_method_subtitle"),
                  localized("2fa_toggle_button_enable_title")},
        MethodRow{Method::sms, localized("account_2fa_enable_sms_method_title"),
                  localized("setup_2fa_enable_sms_method_subtitle"),
                  localized("2fa_toggle_button_enable_title")},
    };
}

}  // namespace orbis
