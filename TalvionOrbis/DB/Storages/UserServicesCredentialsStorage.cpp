/*
 * Keeps a VPN login split between a database row and a keychain item, and swaps both for a new
 * login. replace() goes through four steps and stops at the first that fails: read the rows,
 * remove outdated passwords, rewrite the rows, write the new password.
 */
#include "DB/Storages/UserServicesCredentialsStorage.h"

#include "DB/UserRecords.h"
#include "Logger/AppLogger.h"

namespace orbis {

std::unique_ptr<VPNCredentials> UserServicesCredentialsStorage::credentials() const {
    auto records = database_.objects<RLMUserServicesCredentials>();
    if (records.empty() || !records.front().username) return nullptr;
    return VPNCredentials::make(keychain_, *records.front().username);
}

bool UserServicesCredentialsStorage::replace(
    const std::shared_ptr<BackendClientKit::UserServicesCredentials>& login) const {
    std::vector<RLMUserServicesCredentials> stored;
    if (!database_.read([&](DatabaseConnection& c) { stored = c.objects<RLMUserServicesCredentials>(); })) return false;
    const std::optional<std::string> kept = login ? login->username : std::nullopt;
    for (const auto& record : stored) {
        // The item of a user name that stays is left to the last step. With "a" and "b" stored and
        // "b" as the new login, only the item of "a" goes here.
        if (!record.username || record.username == kept) continue;
        if (!keychain_->assign(*record.username, std::nullopt)) {
            LOG_ERROR("[UserServicesCredentialsStorage] The keychain did not remove a VPN password; the login is kept");
            return false;
        }
    }
    const bool written = database_.save([&](DatabaseConnection* c) {
        if (c == nullptr) return;
        for (const auto& record : c->objects<RLMUserServicesCredentials>()) c->remove(record);
        if (login) c->add(RLMUserServicesCredentials(*login));
    });
    if (!written) return false;
    if (login && login->username && !keychain_->assign(*login->username, login->password)) {
        LOG_ERROR("[UserServicesCredentialsStorage] The keychain did not take the VPN password");
        return false;
    }
    return true;
}

}  // namespace orbis
