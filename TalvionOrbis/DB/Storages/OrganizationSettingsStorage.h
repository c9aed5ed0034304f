#pragma once

#include <optional>
#include <vector>

#include "DB/Database.h"
#include "Shared/API/OrganizationSetting.h"

namespace orbis {

class OrganizationSettingsStorage {
public:
    explicit OrganizationSettingsStorage(Database& database) : database_(database) {}
    virtual ~OrganizationSettingsStorage() = default;

    // In stored order; empty when none (or the database cannot be read).
    virtual std::vector<OrganizationSetting> settings() const;

    // Writes take the connection of a running write transaction and do nothing without one.
    // Replaces every stored setting with `settings` (none leaves none).
    static void save(const std::optional<std::vector<OrganizationSetting>>& settings, DatabaseConnection* connection);
    static void deleteAll(DatabaseConnection* connection);

    Database& database() const { return database_; }

private:
    Database& database_;
};

}  // namespace orbis
