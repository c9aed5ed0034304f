/*
 * Converts organization settings between their stored records and the model. Reads go through the
 * database object, while writes use the caller's connection, so they belong to the caller's
 * transaction.
 */
#include "DB/Storages/OrganizationSettingsStorage.h"

#include "DB/SettingsRecords.h"
#include "DB/Storages/ReplaceAll.h"

namespace orbis {

std::vector<OrganizationSetting> OrganizationSettingsStorage::settings() const {
    std::vector<OrganizationSetting> settings;
    for (auto& record : database_.objects<RLMOrganizationSetting>()) {
        // The fields are matched by position, and all five have the same type in the record, so a
        // changed order would compile and silently mix them up.
        settings.push_back({std::move(record.identifier), std::move(record.type), std::move(record.group),
                            std::move(record.descriptionString), std::move(record.value)});
    }
    return settings;
}

void OrganizationSettingsStorage::save(const std::optional<std::vector<OrganizationSetting>>& settings,
                                       DatabaseConnection* connection) {
    storage::replaceAll<RLMOrganizationSetting>(connection, settings, [](const OrganizationSetting& setting) {
        // The optional is the form replaceAll expects; it is always filled here, so no setting is
        // skipped.
        return std::optional(RLMOrganizationSetting{setting.identifier, setting.type, setting.group, setting.description,
                                                    setting.value});
    });
}

void OrganizationSettingsStorage::deleteAll(DatabaseConnection* connection) {
    storage::deleteAll<RLMOrganizationSetting>(connection);
}

}  // namespace orbis
