#pragma once

#include <memory>
#include <optional>

#include "BackendClientKit/UserServicesCredentials.h"
#include "DB/Database.h"
#include "DB/Storages/VPNCredentials.h"
#include "keychain/Keychain.h"

namespace orbis {

class UserServicesCredentialsStorageProtocol {
public:
    virtual ~UserServicesCredentialsStorageProtocol() = default;
    virtual std::unique_ptr<VPNCredentials> credentials() const = 0;
};

// The login of the member's VPN service: the id and user name in the database (at most one
// record), the password only in the keychain under the user name.
class UserServicesCredentialsStorage : public UserServicesCredentialsStorageProtocol {
public:
    UserServicesCredentialsStorage(Database& database, std::shared_ptr<platform::keychain::Keychain> keychain)
        : database_(database), keychain_(std::move(keychain)) {}

    // The stored login's credentials; none when no login or user name is stored or the keychain
    // has nothing for it.
    std::unique_ptr<VPNCredentials> credentials() const override;

    // Inside a write transaction: removes every stored login with its keychain item, then stores
    // `login` (an empty id stores -1; the password goes to the keychain only, an absent one
    // removes the item). Keychain failures are not reported.
    void save(const std::shared_ptr<BackendClientKit::UserServicesCredentials>& login,
              DatabaseConnection* connection) const;

private:
    Database& database_;
    std::shared_ptr<platform::keychain::Keychain> keychain_;
};

}  // namespace orbis
