#include "DB/Storages/UserServicesCredentialsStorage.h"

#include "DB/UserRecords.h"

namespace orbis {

std::unique_ptr<VPNCredentials> UserServicesCredentialsStorage::credentials() const {
    auto records = database_.objects<RLMUserServicesCredentials>();
    if (records.empty() || !records.front().username) return nullptr;
    return VPNCredentials::make(keychain_, *records.front().username);
}

void UserServicesCredentialsStorage::save(const std::shared_ptr<BackendClientKit::UserServicesCredentials>& login,
                                          DatabaseConnection* connection) const {
    if (connection == nullptr) return;
    for (const auto& record : connection->objects<RLMUserServicesCredentials>()) {
        if (record.username) keychain_->assign(*record.username, std::nullopt);
        connection->remove(record);
    }
    if (!login) return;
    connection->add(RLMUserServicesCredentials(*login));
    if (login->username) keychain_->assign(*login->username, login->password);
}

}  // namespace orbis
