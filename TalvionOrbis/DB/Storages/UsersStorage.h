#pragma once

#include <memory>
#include <optional>

#include "BackendClientKit/IPInsight.h"
#include "DB/Database.h"
#include "Shared/API/B2BUser.h"

namespace orbis {

class UsersStorageProtocol {
public:
    virtual ~UsersStorageProtocol() = default;
    // The signed-in member, or none when no member is stored.
    virtual std::optional<B2BUser> currentUser() const = 0;
};

class UsersStorage : public UsersStorageProtocol {
public:
    explicit UsersStorage(Database& database) : database_(database) {}

    // The first stored user, without services.
    std::optional<B2BUser> currentUser() const override;

    // Writes take the connection of a running write transaction and do nothing without one.
    // Replaces every stored user with `user`.
    static void save(const B2BUser& user, DatabaseConnection* connection);
    // Moves the stored user to what the backend sees of the member's public address: the
    // country code always follows the insight; the location is replaced when the insight has both
    // coordinates and cleared otherwise. No stored user: nothing.
    static void updateLocation(const std::shared_ptr<BackendClientKit::IPInsight>& insight,
                               DatabaseConnection* connection);
    static void deleteAll(DatabaseConnection* connection);

private:
    Database& database_;
};

}  // namespace orbis
