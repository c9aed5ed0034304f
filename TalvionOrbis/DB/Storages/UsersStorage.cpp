/*
 * Stores the signed-in user and hands back the first one found. The static writers use the
 * caller's connection, and updateLocation() changes only what save() has already put there.
 */
#include "DB/Storages/UsersStorage.h"

#include "DB/Storages/ReplaceAll.h"
#include "DB/UserRecords.h"

namespace orbis {

std::optional<B2BUser> UsersStorage::currentUser() const {
    auto users = database_.objects<RLMUser>();
    if (users.empty()) return std::nullopt;
    return users.front().toModel();
}

void UsersStorage::save(const B2BUser& user, DatabaseConnection* connection) {
    if (connection == nullptr) return;
    // The table is emptied first because add() refuses a second row with the same identifier.
    connection->removeAll<RLMUser>();
    connection->add(RLMUser(user));
}

void UsersStorage::updateLocation(const std::shared_ptr<BackendClientKit::IPInsight>& insight,
                                  DatabaseConnection* connection) {
    if (connection == nullptr) return;
    auto users = connection->objects<RLMUser>();
    if (users.empty()) return;
    // Works on a full copy, since addOrUpdate() overwrites the name and email too.
    RLMUser user = users.front();
    user.location.reset();  // the old location record goes with the overwrite below
    user.countryCode = insight ? insight->countryCode : std::nullopt;
    if (insight && insight->latitude && insight->longitude) user.location = RLMLocation{*insight->latitude, *insight->longitude};
    connection->addOrUpdate(user);
}

void UsersStorage::deleteAll(DatabaseConnection* connection) {
    storage::deleteAll<RLMUser>(connection);
}

}  // namespace orbis
