#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "BackendClientKit/UserService.h"
#include "DB/Database.h"

namespace orbis {

class UserServicesStorage {
public:
    explicit UserServicesStorage(Database& database) : database_(database) {}
    virtual ~UserServicesStorage() = default;

    // In stored order; a service's parent id is not stored and reads back empty.
    virtual std::vector<std::shared_ptr<BackendClientKit::UserService>> services() const;

    // Replaces every stored subscription (none leaves none).
    static void save(const std::optional<std::vector<std::shared_ptr<BackendClientKit::UserService>>>& services,
                     DatabaseConnection* connection);
    static void deleteAll(DatabaseConnection* connection);

private:
    Database& database_;
};

class UserServicesStorageProtocol {
public:
    virtual ~UserServicesStorageProtocol() = default;
    virtual UserServicesStorage& storage() const = 0;
    virtual std::shared_ptr<BackendClientKit::UserService> vpnService() const = 0;
};

class UserServicesRepository : public UserServicesStorageProtocol {
public:
    static constexpr const char* kVpnServiceIdentifier = "vpn";

    explicit UserServicesRepository(UserServicesStorage& storage) : storage_(storage) {}

    UserServicesStorage& storage() const override { return storage_; }
    // The first stored subscription whose service identifier is exactly "vpn"; null when none.
    std::shared_ptr<BackendClientKit::UserService> vpnService() const override;

private:
    UserServicesStorage& storage_;
};

}  // namespace orbis
