#pragma once

#include <optional>
#include <vector>

#include "DB/Database.h"
#include "Shared/API/TwoFactorAuthMethod.h"

namespace orbis {

class TwoFactorConfigurationStorage {
public:
    explicit TwoFactorConfigurationStorage(Database& database) : database_(database) {}
    virtual ~TwoFactorConfigurationStorage() = default;

    // In stored order; every method read back has a config (with an empty phone number when none
    // was stored); unknown method texts read as the unknown method.
    virtual std::vector<TwoFactorAuthMethod> methods() const;

    static void save(const std::optional<std::vector<TwoFactorAuthMethod>>& methods, DatabaseConnection* connection);
    static void deleteAll(DatabaseConnection* connection);

private:
    Database& database_;
};

// Adds nothing to its storage: users read `storage().methods()` through it.
class TwoFactorConfigurationRepository {
public:
    explicit TwoFactorConfigurationRepository(TwoFactorConfigurationStorage& storage) : storage_(storage) {}
    TwoFactorConfigurationStorage& storage() const { return storage_; }

private:
    TwoFactorConfigurationStorage& storage_;
};

}  // namespace orbis
