/*
 * Converts two-factor methods between the API model and their database records. Reading goes
 * through the storage's own database, while the static writers work on the connection they are
 * handed, so a caller can group them with other writes on it.
 */
#include "DB/Storages/TwoFactorConfigurationStorage.h"

#include "DB/SettingsRecords.h"
#include "DB/Storages/ReplaceAll.h"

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
    storage::replaceAll<RLMTwoFactorAuthMethod>(connection, methods, [](const TwoFactorAuthMethod& method) {
        // The method is kept as its raw text, which methods() parses back. A missing config is
        // written as a config without a phone number, so the two cases are one after saving.
        return std::optional(RLMTwoFactorAuthMethod{
            std::string(TwoFactorAuthMethod::rawValue(method.method)), method.enabled,
            RLMTwoFactorAuthMethodConfig{method.config ? method.config->phoneNumber : std::nullopt}});
    });
}

void TwoFactorConfigurationStorage::deleteAll(DatabaseConnection* connection) {
    storage::deleteAll<RLMTwoFactorAuthMethod>(connection);
}

}  // namespace orbis
