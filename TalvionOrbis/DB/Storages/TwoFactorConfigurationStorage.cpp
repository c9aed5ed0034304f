#include "DB/Storages/TwoFactorConfigurationStorage.h"

#include "DB/SettingsRecords.h"

namespace orbis {

std::vector<TwoFactorAuthMethod> TwoFactorConfigurationStorage::methods() const {
    std::vector<TwoFactorAuthMethod> methods;
    for (const auto& record : database_.objects<RLMTwoFactorAuthMethod>()) {
        TwoFactorAuthMethod method;
        method.method = TwoFactorAuthMethod::methodFromRawValue(record.method);
        method.enabled = record.enabled;
        method.config = TwoFactorAuthMethodConfig{record.config ? record.config->phoneNumber : std::nullopt};
        methods.push_back(std::move(method));
    }
    return methods;
}

void TwoFactorConfigurationStorage::save(const std::optional<std::vector<TwoFactorAuthMethod>>& methods,
                                         DatabaseConnection* connection) {
    if (connection == nullptr) return;
    connection->removeAll<RLMTwoFactorAuthMethod>();
    if (!methods) return;
    for (const auto& method : *methods) {
        RLMTwoFactorAuthMethod record;
        record.method = std::string(TwoFactorAuthMethod::rawValue(method.method));
        record.enabled = method.enabled;
        record.config = RLMTwoFactorAuthMethodConfig{method.config ? method.config->phoneNumber : std::nullopt};
        connection->add(record);
    }
}

void TwoFactorConfigurationStorage::deleteAll(DatabaseConnection* connection) {
    if (connection != nullptr) connection->removeAll<RLMTwoFactorAuthMethod>();
}

}  // namespace orbis
