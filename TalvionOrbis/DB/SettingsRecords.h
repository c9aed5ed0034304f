#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DB/RecordTable.h"
#include "VPN/AutoConnectConfig.h"

namespace orbis {

// The auto-connect settings: one record at most, whose key is always 0. Owns its list of trusted
// networks.
struct RLMAutoConnectConfigItem {
    static constexpr const char* primaryKeyName() { return "primaryKey"; }

    std::int64_t primaryKey = 0;
    bool connectOnUntrustedWiFi = false;
    bool connectWhenAppLaunches = false;
    std::vector<std::string> trustedWiFiNetworks;
    std::optional<std::int64_t> connectToGatewayId;

    RLMAutoConnectConfigItem() = default;
    // A new record (key 0) with the model's values.
    explicit RLMAutoConnectConfigItem(const AutoConnectConfig& model);
    AutoConnectConfig toModel() const;
};

// One setting of the member's organization.
struct RLMOrganizationSetting {
    std::optional<std::string> identifier;
    std::optional<std::string> type;
    std::optional<std::string> group;
    std::optional<std::string> descriptionString;
    std::optional<std::string> value;
};

// One threat-blocking DNS server.
struct RLMSablegateDNSServer {
    std::string ipAddress;
};

// Settings of a second-factor method.
struct RLMTwoFactorAuthMethodConfig {
    std::optional<std::string> phoneNumber;
};

// One second-factor method of the member; owns its config.
struct RLMTwoFactorAuthMethod {
    std::string method;  // "totp", "sms", "recovery" or "unknown"
    bool enabled = false;
    std::optional<RLMTwoFactorAuthMethodConfig> config;
};

template <>
struct RecordTable<RLMAutoConnectConfigItem> {
    static std::vector<RLMAutoConnectConfigItem> all(SQLite::Database& db);
    // Replaces the record with the same key as a whole, its trusted networks included.
    static void addOrUpdate(SQLite::Database& db, const RLMAutoConnectConfigItem& record);
    static void removeAll(SQLite::Database& db);
};

template <>
struct RecordTable<RLMOrganizationSetting> {
    static std::vector<RLMOrganizationSetting> all(SQLite::Database& db);
    static void add(SQLite::Database& db, const RLMOrganizationSetting& record);
    static void removeAll(SQLite::Database& db);
};

template <>
struct RecordTable<RLMSablegateDNSServer> {
    static std::vector<RLMSablegateDNSServer> all(SQLite::Database& db);
    static void add(SQLite::Database& db, const RLMSablegateDNSServer& record);
    static void removeAll(SQLite::Database& db);
};

template <>
struct RecordTable<RLMTwoFactorAuthMethod> {
    static std::vector<RLMTwoFactorAuthMethod> all(SQLite::Database& db);
    static void add(SQLite::Database& db, const RLMTwoFactorAuthMethod& record);
    static void removeAll(SQLite::Database& db);
};

}  // namespace orbis
