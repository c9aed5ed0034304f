/*
 * Stores settings records in SQLite and reads them back: the auto-connect configuration,
 * organization settings, DNS server addresses and two-factor methods. Each all() returns its
 * records in ascending row order, and the write functions bind record fields as parameters. A list
 * or optional part of a record lives in a child table whose rows carry the parent's key, so writes
 * insert the parent first and reads put the two together again.
 */
#include "DB/SettingsRecords.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <unordered_map>

#include "DB/SqlValues.h"

namespace orbis {

// The model has no key, so primaryKey keeps its default here, and toModel() drops it again.
RLMAutoConnectConfigItem::RLMAutoConnectConfigItem(const AutoConnectConfig& model)
    : connectOnUntrustedWiFi(model.connectOnUntrustedWiFi),
      connectWhenAppLaunches(model.connectWhenAppLaunches),
      trustedWiFiNetworks(model.trustedWiFiNetworks),
      connectToGatewayId(model.connectToGatewayId) {}

AutoConnectConfig RLMAutoConnectConfigItem::toModel() const {
    // The values are positional and the network list comes first, unlike the column order used
    // below. The two neighbouring flags have the same type, so swapping them would still compile.
    return AutoConnectConfig{trustedWiFiNetworks, connectOnUntrustedWiFi, connectWhenAppLaunches, connectToGatewayId};
}

std::vector<RLMAutoConnectConfigItem> RecordTable<RLMAutoConnectConfigItem>::all(SQLite::Database& db) {
    // Networks are grouped by owner in one pass, which avoids a query for each configuration. Rows
    // (1, "home") and (1, "office") become networks[1] = {"home", "office"}, in _row order.
    std::unordered_map<std::int64_t, std::vector<std::string>> networks;
    sql::Statement listQuery(db, "SELECT _owner, value FROM RLMAutoConnectConfigItem_trustedWiFiNetworks ORDER BY _row");
    while (listQuery->executeStep()) {
        networks[listQuery->getColumn(0).getInt64()].push_back(listQuery->getColumn(1).getString());
    }
    return sql::collect<RLMAutoConnectConfigItem>(
        db,
        "SELECT primaryKey, connectOnUntrustedWiFi, connectWhenAppLaunches, connectToGatewayId "
        "FROM RLMAutoConnectConfigItem ORDER BY rowid",
        [&](SQLite::Statement& row) {
            RLMAutoConnectConfigItem record;
            record.primaryKey = row.getColumn(0).getInt64();
            record.connectOnUntrustedWiFi = row.getColumn(1).getInt() != 0;
            record.connectWhenAppLaunches = row.getColumn(2).getInt() != 0;
            record.connectToGatewayId = sql::optionalInteger(row.getColumn(3));
            // A configuration without network rows has no map entry and keeps its empty list.
            if (auto it = networks.find(record.primaryKey); it != networks.end()) record.trustedWiFiNetworks = it->second;
            return record;
        });
}

void RecordTable<RLMAutoConnectConfigItem>::addOrUpdate(SQLite::Database& db, const RLMAutoConnectConfigItem& record) {
    // The old record's trusted networks go with it.
    sql::execute(db, "DELETE FROM RLMAutoConnectConfigItem WHERE primaryKey = ?", record.primaryKey);
    // This follows the delete, which would otherwise remove the new row too. With no earlier
    // record under the key, the delete matches nothing and this is a plain insert.
    sql::execute(db,
                 "INSERT INTO RLMAutoConnectConfigItem(primaryKey, connectOnUntrustedWiFi, connectWhenAppLaunches, "
                 "connectToGatewayId) VALUES (?, ?, ?, ?)",
                 record.primaryKey, record.connectOnUntrustedWiFi, record.connectWhenAppLaunches,
                 record.connectToGatewayId);
    // One prepared statement serves the whole list, with both parameters bound anew for each name.
    // An empty list inserts nothing.
    sql::Statement network(db, "INSERT INTO RLMAutoConnectConfigItem_trustedWiFiNetworks(_owner, value) VALUES (?, ?)");
    for (const auto& name : record.trustedWiFiNetworks) {
        sql::bindAll(*network, record.primaryKey, name);
        sql::run(*network);
    }
}

// Names the parent table alone and, like addOrUpdate(), relies on the network rows going with
// their owner.
void RecordTable<RLMAutoConnectConfigItem>::removeAll(SQLite::Database& db) {
    db.exec("DELETE FROM RLMAutoConnectConfigItem");
}

std::vector<RLMOrganizationSetting> RecordTable<RLMOrganizationSetting>::all(SQLite::Database& db) {
    return sql::collect<RLMOrganizationSetting>(
        db, "SELECT identifier, type, \"group\", descriptionString, value FROM RLMOrganizationSetting ORDER BY _row",
        [](SQLite::Statement& row) {
            // Fields are filled by position, so the SELECT order must match the member order. The
            // column "group" is quoted because it is an SQL keyword.
            return RLMOrganizationSetting{sql::optionalText(row.getColumn(0)), sql::optionalText(row.getColumn(1)),
                                          sql::optionalText(row.getColumn(2)), sql::optionalText(row.getColumn(3)),
                                          sql::optionalText(row.getColumn(4))};
        });
}

// Unlike addOrUpdate(), this deletes no earlier row first.
void RecordTable<RLMOrganizationSetting>::add(SQLite::Database& db, const RLMOrganizationSetting& record) {
    sql::execute(db,
                 "INSERT INTO RLMOrganizationSetting(identifier, type, \"group\", descriptionString, value) "
                 "VALUES (?, ?, ?, ?, ?)",
                 record.identifier, record.type, record.group, record.descriptionString, record.value);
}

void RecordTable<RLMOrganizationSetting>::removeAll(SQLite::Database& db) { db.exec("DELETE FROM RLMOrganizationSetting"); }

std::vector<RLMSablegateDNSServer> RecordTable<RLMSablegateDNSServer>::all(SQLite::Database& db) {
    return sql::collect<RLMSablegateDNSServer>(db, "SELECT ipAddress FROM RLMSablegateDNSServer ORDER BY _row",
                                               [](SQLite::Statement& row) {
                                                   return RLMSablegateDNSServer{row.getColumn(0).getString()};
                                               });
}

void RecordTable<RLMSablegateDNSServer>::add(SQLite::Database& db, const RLMSablegateDNSServer& record) {
    sql::execute(db, "INSERT INTO RLMSablegateDNSServer(ipAddress) VALUES (?)", record.ipAddress);
}

void RecordTable<RLMSablegateDNSServer>::removeAll(SQLite::Database& db) { db.exec("DELETE FROM RLMSablegateDNSServer"); }

// The left join keeps methods that have no configuration. It yields one record per joined row,
// which fits add() writing at most one configuration for a method.
std::vector<RLMTwoFactorAuthMethod> RecordTable<RLMTwoFactorAuthMethod>::all(SQLite::Database& db) {
    return sql::collect<RLMTwoFactorAuthMethod>(
        db,
        "SELECT m.method, m.enabled, c._row, c.phoneNumber FROM RLMTwoFactorAuthMethod m "
        "LEFT JOIN RLMTwoFactorAuthMethodConfig c ON c._method = m._row ORDER BY m._row",
        [](SQLite::Statement& row) {
            RLMTwoFactorAuthMethod record;
            record.method = row.getColumn(0).getString();
            record.enabled = row.getColumn(1).getInt() != 0;
            // The configuration's own _row shows whether it exists, because phoneNumber may be
            // null in a real one. Columns (7, null) give a config without a number, while (null,
            // null) leave config unset.
            if (!row.getColumn(2).isNull()) record.config = RLMTwoFactorAuthMethodConfig{sql::optionalText(row.getColumn(3))};
            return record;
        });
}

void RecordTable<RLMTwoFactorAuthMethod>::add(SQLite::Database& db, const RLMTwoFactorAuthMethod& record) {
    sql::execute(db, "INSERT INTO RLMTwoFactorAuthMethod(method, enabled) VALUES (?, ?)", record.method, record.enabled);
    if (record.config) {
        // The row id must be read before any other insert on this connection, since it is the
        // method's key that all() joins on.
        sql::execute(db, "INSERT INTO RLMTwoFactorAuthMethodConfig(_method, phoneNumber) VALUES (?, ?)",
                     db.getLastInsertRowid(), record.config->phoneNumber);
    }
}

void RecordTable<RLMTwoFactorAuthMethod>::removeAll(SQLite::Database& db) { db.exec("DELETE FROM RLMTwoFactorAuthMethod"); }

}  // namespace orbis
