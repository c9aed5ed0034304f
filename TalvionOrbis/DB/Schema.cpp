#include "DB/Schema.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <stdexcept>
#include <string>

#include "DB/StatementCache.h"

namespace orbis::schema {
namespace {

// One table per record class, named by its stored type name. `_row` keeps the stored order (rows
// are only ever appended). Owned records point at their owner and go with it (ON DELETE CASCADE).
constexpr const char* kTables = R"SQL(
CREATE TABLE IF NOT EXISTS RLMServerBundle(
  _row INTEGER PRIMARY KEY,
  _parent INTEGER REFERENCES RLMServerBundle(_row) ON DELETE CASCADE,
  id INTEGER NOT NULL DEFAULT 0,
  identifier TEXT, name TEXT, type TEXT);
CREATE INDEX IF NOT EXISTS RLMServerBundle_parent ON RLMServerBundle(_parent);
CREATE TABLE IF NOT EXISTS RLMTechnology(
  _row INTEGER PRIMARY KEY,
  _bundle INTEGER NOT NULL REFERENCES RLMServerBundle(_row) ON DELETE CASCADE,
  identifier TEXT, hostname TEXT);
CREATE INDEX IF NOT EXISTS RLMTechnology_bundle ON RLMTechnology(_bundle);
CREATE TABLE IF NOT EXISTS RLMTechnologyIp(
  _row INTEGER PRIMARY KEY,
  _technology INTEGER NOT NULL REFERENCES RLMTechnology(_row) ON DELETE CASCADE,
  id INTEGER NOT NULL DEFAULT 0,
  address TEXT NOT NULL DEFAULT '',
  version INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS RLMTechnologyIp_technology ON RLMTechnologyIp(_technology);
CREATE TABLE IF NOT EXISTS RLMInternalUser(
  _row INTEGER PRIMARY KEY,
  identifier TEXT NOT NULL UNIQUE DEFAULT '',
  name TEXT, email TEXT, countryCode TEXT);
CREATE TABLE IF NOT EXISTS RLMLocation(
  _row INTEGER PRIMARY KEY,
  _technologyIp INTEGER REFERENCES RLMTechnologyIp(_row) ON DELETE CASCADE,
  _user INTEGER REFERENCES RLMInternalUser(_row) ON DELETE CASCADE,
  latitude REAL NOT NULL DEFAULT 0,
  longitude REAL NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS RLMLocation_technologyIp ON RLMLocation(_technologyIp);
CREATE INDEX IF NOT EXISTS RLMLocation_user ON RLMLocation(_user);
CREATE TABLE IF NOT EXISTS RLMUserService(
  _row INTEGER PRIMARY KEY,
  id INTEGER NOT NULL DEFAULT 0,
  expiresAt INTEGER,
  ignoreExpiresAt INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS RLMService(
  _row INTEGER PRIMARY KEY,
  _userService INTEGER REFERENCES RLMUserService(_row) ON DELETE CASCADE,
  id INTEGER NOT NULL DEFAULT 0,
  name TEXT, identifier TEXT);
CREATE INDEX IF NOT EXISTS RLMService_userService ON RLMService(_userService);
CREATE TABLE IF NOT EXISTS RLMUserServicesCredentials(
  _row INTEGER PRIMARY KEY,
  id INTEGER NOT NULL DEFAULT 0,
  username TEXT, password TEXT);
CREATE TABLE IF NOT EXISTS RLMTwoFactorAuthMethod(
  _row INTEGER PRIMARY KEY,
  method TEXT NOT NULL DEFAULT '',
  enabled INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS RLMTwoFactorAuthMethodConfig(
  _row INTEGER PRIMARY KEY,
  _method INTEGER REFERENCES RLMTwoFactorAuthMethod(_row) ON DELETE CASCADE,
  phoneNumber TEXT);
CREATE INDEX IF NOT EXISTS RLMTwoFactorAuthMethodConfig_method ON RLMTwoFactorAuthMethodConfig(_method);
CREATE TABLE IF NOT EXISTS RLMOrganizationSetting(
  _row INTEGER PRIMARY KEY,
  identifier TEXT, type TEXT, "group" TEXT, descriptionString TEXT, value TEXT);
CREATE TABLE IF NOT EXISTS RLMSablegateDNSServer(
  _row INTEGER PRIMARY KEY,
  ipAddress TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS RLMAutoConnectConfigItem(
  primaryKey INTEGER PRIMARY KEY NOT NULL DEFAULT 0,
  connectOnUntrustedWiFi INTEGER NOT NULL DEFAULT 0,
  connectWhenAppLaunches INTEGER NOT NULL DEFAULT 0,
  connectToGatewayId INTEGER);
CREATE TABLE IF NOT EXISTS RLMAutoConnectConfigItem_trustedWiFiNetworks(
  _row INTEGER PRIMARY KEY,
  _owner INTEGER NOT NULL REFERENCES RLMAutoConnectConfigItem(primaryKey) ON DELETE CASCADE,
  value TEXT NOT NULL);
)SQL";

int userVersion(SQLite::Database& db) { return db.execAndGet("PRAGMA user_version").getInt(); }

}  // namespace

void ensure(SQLite::Database& db) {
    // Reading the version reads the file header: a file that is not a database fails here.
    const int version = userVersion(db);
    if (version == kVersion) return;
    if (version > kVersion) {
        throw std::runtime_error("schema version " + std::to_string(version) + " is newer than " +
                                 std::to_string(kVersion));
    }
    // Write-ahead logging lets reads on other threads go on while a write runs; it is a property
    // of the file, set once.
    db.exec("PRAGMA journal_mode = WAL");
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    if (userVersion(db) < kVersion) {  // another connection may have done it meanwhile
        db.exec(kTables);
        db.exec("PRAGMA user_version = " + std::to_string(kVersion));
    }
    transaction.commit();
}

void checkOwners(SQLite::Database& db) {
    // Run after every write that replaced records: the write connection keeps it.
    sql::Statement check(db, "PRAGMA foreign_key_check");
    if (check->executeStep()) {
        throw std::runtime_error("a row of " + check->getColumn(0).getString() +
                                 " points to a missing row of " + check->getColumn(2).getString());
    }
}

}  // namespace orbis::schema
