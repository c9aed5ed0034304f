#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DB/RecordTable.h"
#include "BackendClientKit/UserServicesCredentials.h"
#include "DB/ServerBundleRecords.h"
#include "Shared/API/B2BUser.h"

namespace orbis {

// The signed-in member; primary key `identifier`; stored type name "RLMInternalUser". Owns its
// location.
struct RLMUser {
    static constexpr const char* kStoredTypeName = "RLMInternalUser";
    static constexpr const char* primaryKey() { return "identifier"; }

    std::string identifier;
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<RLMLocation> location;
    std::optional<std::string> countryCode;

    RLMUser() = default;
    // The model's services are not stored with the user.
    explicit RLMUser(const B2BUser& model);
    // Always without services.
    B2BUser toModel() const;
};

// The service of a subscription.
struct RLMService {
    std::int64_t id = 0;
    std::optional<std::string> name;
    std::optional<std::string> identifier;
};

// One of the member's service subscriptions; owns its service.
struct RLMUserService {
    std::int64_t id = 0;
    std::optional<std::chrono::system_clock::time_point> expiresAt;
    bool ignoreExpiresAt = false;
    std::optional<RLMService> service;
};

// The login of the member's VPN service. The password stays in the keychain: `password` is never
// written.
struct RLMUserServicesCredentials {
    std::optional<std::int64_t> rowId;
    std::int64_t id = 0;
    std::optional<std::string> username;
    std::optional<std::string> password;

    RLMUserServicesCredentials() = default;
    RLMUserServicesCredentials(std::optional<std::int64_t> rowId, std::int64_t id, std::optional<std::string> username,
                               std::optional<std::string> password)
        : rowId(rowId), id(id), username(std::move(username)), password(std::move(password)) {}
    // An empty id stores -1; the password is left empty.
    explicit RLMUserServicesCredentials(const BackendClientKit::UserServicesCredentials& model);
};

template <>
struct RecordTable<RLMUser> {
    static std::vector<RLMUser> all(SQLite::Database& db);
    static void add(SQLite::Database& db, const RLMUser& record);
    // Replaces the fields and the location of the user with the same identifier, or adds it.
    static void addOrUpdate(SQLite::Database& db, const RLMUser& record);
    static void remove(SQLite::Database& db, const RLMUser& record);
    static void removeAll(SQLite::Database& db);
};

template <>
struct RecordTable<RLMUserService> {
    static std::vector<RLMUserService> all(SQLite::Database& db);
    static void add(SQLite::Database& db, const RLMUserService& record);
    static void removeAll(SQLite::Database& db);
};

template <>
struct RecordTable<RLMUserServicesCredentials> {
    static std::vector<RLMUserServicesCredentials> all(SQLite::Database& db);
    static void add(SQLite::Database& db, const RLMUserServicesCredentials& record);
    static void remove(SQLite::Database& db, const RLMUserServicesCredentials& record);
    static void removeAll(SQLite::Database& db);
};

}  // namespace orbis
