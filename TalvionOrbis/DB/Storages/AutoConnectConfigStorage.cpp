/*
 * Keeps the auto-connect settings as a single record, converting between record and model. Reading
 * an empty table also writes the defaults.
 */
#include "DB/Storages/AutoConnectConfigStorage.h"

#include "DB/SettingsRecords.h"
#include "DB/Storages/ReplaceAll.h"

namespace orbis {

AutoConnectConfig AutoConnectConfigStorage::config() const {
    auto records = database_.objects<RLMAutoConnectConfigItem>();
    if (!records.empty()) return records.front().toModel();
    RLMAutoConnectConfigItem defaults;
    database_.save([&](DatabaseConnection* connection) {
        if (connection != nullptr) connection->addOrUpdate(defaults);
    });
    // Built from the local record, so the caller gets the defaults even when the write block
    // received no connection.
    return defaults.toModel();
}

void AutoConnectConfigStorage::save(const AutoConnectConfig& config, DatabaseConnection* connection) {
    if (connection != nullptr) connection->addOrUpdate(RLMAutoConnectConfigItem(config));
}

void AutoConnectConfigStorage::deleteAll(DatabaseConnection* connection) {
    storage::deleteAll<RLMAutoConnectConfigItem>(connection);
}

}  // namespace orbis
