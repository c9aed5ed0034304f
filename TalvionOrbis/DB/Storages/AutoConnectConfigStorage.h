#pragma once

#include "DB/Database.h"
#include "VPN/AutoConnectConfig.h"

namespace orbis {

class AutoConnectConfigStorage {
public:
    explicit AutoConnectConfigStorage(Database& database) : database_(database) {}
    virtual ~AutoConnectConfigStorage() = default;

    // The stored settings. On an empty database the defaults (both flags off, no trusted networks,
    // no gateway) are stored first, waiting for that write. Must not be called inside a write block.
    virtual AutoConnectConfig config() const;

    // Replaces the one stored record as a whole, trusted networks included.
    static void save(const AutoConnectConfig& config, DatabaseConnection* connection);
    static void deleteAll(DatabaseConnection* connection);

private:
    Database& database_;
};

}  // namespace orbis
