/*
 * Reads the stored methods afresh on each call and derives the rows from which of them are
 * enabled.
 */
#include "Preferences/Account/AccountDataProvider.h"

#include <exception>

#include "DB/Storages/TwoFactorConfigurationStorage.h"

namespace orbis {

std::vector<AccountViewType> AccountDataProvider::items() const {
    std::vector<AccountViewType> rows{AccountViewType::title()};
    std::vector<TwoFactorAuthMethod> methods;
    // A storage failure is not passed on: the section then shows its title alone, as it does when
    // a method is missing.
    try {
        methods = repository_.storage().methods();
    } catch (const std::exception&) {
        return rows;
    }
    // The returned pointer refers into methods, which must not change while sms and totp are in
    // use.
    const auto first = [&](TwoFactorAuthMethod::Method kind) -> const TwoFactorAuthMethod* {
        for (const auto& m : methods)
            if (m.method == kind) return &m;
        return nullptr;
    };
    const auto* sms = first(TwoFactorAuthMethod::Method::sms);
    const auto* totp = first(TwoFactorAuthMethod::Method::totp);
    if (!sms || !totp) return rows;
    // Testing totp first settles the tie: with both enabled, its row comes before the sms row.
    if (totp->enabled) {
        rows.push_back(AccountViewType::methodRow(*totp));
        rows.push_back(AccountViewType::methodRow(*sms));
    } else if (sms->enabled) {
        rows.push_back(AccountViewType::methodRow(*sms));
        rows.push_back(AccountViewType::methodRow(*totp));
    } else {
        rows.push_back(AccountViewType::enableAnyMethod());
    }
    return rows;
}

}  // namespace orbis
