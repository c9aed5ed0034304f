#include "DB/SettingsRecords.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <unordered_map>

#include "DB/SqlValues.h"

namespace orbis {

RLMAutoConnectConfigItem::RLMAutoConnectConfigItem(const AutoConnectConfig& model)
    : connectOnUntrustedWiFi(model.connectOnUntrustedWiFi),
      connectWhenAppLaunches(model.connectWhenAppLaunches),
      trustedWiFiNetworks(model.trustedWiFiNetworks),
      connectToGatewayId(model.connectToGatewayId) {}

AutoConnectConfig RLMAutoConnectConfigItem::toModel() const {
    return AutoConnectConfig{trustedWiFiNetworks, connectOnUntrustedWiFi, connectWhenAppLaunches, connectToGatewayId};
}

std::vector<RLMAutoConnectConfigItem> RecordTable<RLMAutoConnectConfigItem>::all(SQLite::Database& db) {
    std::unordered_map<std::int64_t, std::vector<std::string>> networks;
    SQLite::Statement listQuery(db, "SELECT _owner, value FROM RLMAutoConnectConfigItem_trustedWiFiNetworks ORDER BY _row");
    while (listQuery.executeStep()) {
        networks[listQuery.getColumn(0).getInt64()].push_back(listQuery.getColumn(1).getString());
    }
    std::vector<RLMAutoConnectConfigItem> records;
    SQLite::Statement query(db,
                            "SELECT primaryKey, connectOnUntrustedWiFi, connectWhenAppLaunches, connectToGatewayId "
                            "FROM RLMAutoConnectConfigItem ORDER BY rowid");
    while (query.executeStep()) {
        RLMAutoConnectConfigItem record;
        record.primaryKey = query.getColumn(0).getInt64();
        record.connectOnUntrustedWiFi = query.getColumn(1).getInt() != 0;
        record.connectWhenAppLaunches = query.getColumn(2).getInt() != 0;
        record.connectToGatewayId = sql::optionalInteger(query.getColumn(3));
        if (auto it = networks.find(record.primaryKey); it != networks.end()) record.trustedWiFiNetworks = it->second;
        records.push_back(std::move(record));
    }
    return records;
}

void RecordTable<RLMAutoConnectConfigItem>::addOrUpdate(SQLite::Database& db, const RLMAutoConnectConfigItem& record) {
    SQLite::Statement remove(db, "DELETE FROM RLMAutoConnectConfigItem WHERE primaryKey = ?");
    remove.bind(1, record.primaryKey);
    remove.exec();
    SQLite::Statement insert(db,
                             "INSERT INTO RLMAutoConnectConfigItem(primaryKey, connectOnUntrustedWiFi, "
                             "connectWhenAppLaunches, connectToGatewayId) VALUES (?, ?, ?, ?)");
    insert.bind(1, record.primaryKey);
    insert.bind(2, record.connectOnUntrustedWiFi ? 1 : 0);
    insert.bind(3, record.connectWhenAppLaunches ? 1 : 0);
    sql::bind(insert, 4, record.connectToGatewayId);
    insert.exec();
    SQLite::Statement network(db, "INSERT INTO RLMAutoConnectConfigItem_trustedWiFiNetworks(_owner, value) VALUES (?, ?)");
    for (const auto& name : record.trustedWiFiNetworks) {
        network.bind(1, record.primaryKey);
        network.bind(2, name);
        sql::run(network);
    }
}

void RecordTable<RLMAutoConnectConfigItem>::removeAll(SQLite::Database& db) {
    db.exec("DELETE FROM RLMAutoConnectConfigItem");
}

std::vector<RLMOrganizationSetting> RecordTable<RLMOrganizationSetting>::all(SQLite::Database& db) {
    std::vector<RLMOrganizationSetting> records;
    SQLite::Statement query(db,
                            "SELECT identifier, type, \"group\", descriptionString, value FROM RLMOrganizationSetting "
                            "ORDER BY _row");
    while (query.executeStep()) {
        records.push_back({sql::optionalText(query.getColumn(0)), sql::optionalText(query.getColumn(1)),
                           sql::optionalText(query.getColumn(2)), sql::optionalText(query.getColumn(3)),
                           sql::optionalText(query.getColumn(4))});
    }
    return records;
}

void RecordTable<RLMOrganizationSetting>::add(SQLite::Database& db, const RLMOrganizationSetting& record) {
    SQLite::Statement statement(db,
                                "INSERT INTO RLMOrganizationSetting(identifier, type, \"group\", descriptionString, value) "
                                "VALUES (?, ?, ?, ?, ?)");
    sql::bind(statement, 1, record.identifier);
    sql::bind(statement, 2, record.type);
    sql::bind(statement, 3, record.group);
    sql::bind(statement, 4, record.descriptionString);
    sql::bind(statement, 5, record.value);
    statement.exec();
}

void RecordTable<RLMOrganizationSetting>::removeAll(SQLite::Database& db) { db.exec("DELETE FROM RLMOrganizationSetting"); }

std::vector<RLMSablegateDNSServer> RecordTable<RLMSablegateDNSServer>::all(SQLite::Database& db) {
    std::vector<RLMSablegateDNSServer> records;
    SQLite::Statement query(db, "SELECT ipAddress FROM RLMSablegateDNSServer ORDER BY _row");
    while (query.executeStep()) records.push_back({query.getColumn(0).getString()});
    return records;
}

void RecordTable<RLMSablegateDNSServer>::add(SQLite::Database& db, const RLMSablegateDNSServer& record) {
    SQLite::Statement statement(db, "INSERT INTO RLMSablegateDNSServer(ipAddress) VALUES (?)");
    statement.bind(1, record.ipAddress);
    statement.exec();
}

void RecordTable<RLMSablegateDNSServer>::removeAll(SQLite::Database& db) { db.exec("DELETE FROM RLMSablegateDNSServer"); }

std::vector<RLMTwoFactorAuthMethod> RecordTable<RLMTwoFactorAuthMethod>::all(SQLite::Database& db) {
    std::vector<RLMTwoFactorAuthMethod> records;
    SQLite::Statement query(db,
                            "SELECT m.method, m.enabled, c._row, c.phoneNumber FROM RLMTwoFactorAuthMethod m "
                            "LEFT JOIN RLMTwoFactorAuthMethodConfig c ON c._method = m._row ORDER BY m._row");
    while (query.executeStep()) {
        RLMTwoFactorAuthMethod record;
        record.method = query.getColumn(0).getString();
        record.enabled = query.getColumn(1).getInt() != 0;
        if (!query.getColumn(2).isNull()) record.config = RLMTwoFactorAuthMethodConfig{sql::optionalText(query.getColumn(3))};
        records.push_back(std::move(record));
    }
    return records;
}

void RecordTable<RLMTwoFactorAuthMethod>::add(SQLite::Database& db, const RLMTwoFactorAuthMethod& record) {
    SQLite::Statement statement(db, "INSERT INTO RLMTwoFactorAuthMethod(method, enabled) VALUES (?, ?)");
    statement.bind(1, record.method);
    statement.bind(2, record.enabled ? 1 : 0);
    statement.exec();
    if (record.config) {
        SQLite::Statement config(db, "INSERT INTO RLMTwoFactorAuthMethodConfig(_method, phoneNumber) VALUES (?, ?)");
        config.bind(1, db.getLastInsertRowid());
        sql::bind(config, 2, record.config->phoneNumber);
        config.exec();
    }
}

void RecordTable<RLMTwoFactorAuthMethod>::removeAll(SQLite::Database& db) { db.exec("DELETE FROM RLMTwoFactorAuthMethod"); }

}  // namespace orbis
