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

    // Puts `login` in place of every stored login (none: removes them; an empty id stores -1; the
    // password goes to the keychain only, an absent one removes the item). The keychain is never
    // touched inside the database's transaction (a rollback cannot undo it, and an unlock prompt
    // would hold the database queue): the passwords that go are removed before their rows, the new
    // password is written after its row, so no password is left without its row. False (logged)
    // when the database or the keychain failed; a failed removal keeps the rows it concerns.
    bool replace(const std::shared_ptr<BackendClientKit::UserServicesCredentials>& login) const;

private:
    Database& database_;
    std::shared_ptr<platform::keychain::Keychain> keychain_;
};

}  // namespace orbis
