#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BackendClientKit/ServerBundle.h"
#include "DB/Database.h"
#include "DB/Storages/BundlesStorageProtocol.h"

namespace orbis {

// The server catalogue, stored as a tree. The look-ups see every stored bundle, top-level and
// nested alike, in stored order (each tree in pre-order); a returned bundle carries its subtree.
// Each look-up reads afresh and builds every model once: within one answer a nested bundle is the
// same object wherever it appears; separate answers share nothing.
class ServerBundlesStorage : public BundlesStorageProtocol {
public:
    using Bundles = std::vector<std::shared_ptr<BackendClientKit::ServerBundle>>;

    explicit ServerBundlesStorage(Database& database) : database_(database) {}
    ~ServerBundlesStorage() override = default;

    // The organization's gateways: the children of the first "private"/"filtration" bundle.
    virtual Bundles privateBundles() const;
    // The shared gateways by country: the children of the first "countries"/"filtration" child of
    // the first "shared"/"filtration" bundle.
    virtual Bundles sharedCountryBundles() const;
    // Bundles whose identifier and type equal the given ones exactly (an absent condition matches
    // everything; an empty field never matches a condition).
    virtual Bundles bundles(const std::optional<std::string>& identifier, const std::optional<std::string>& type) const;
    // The first bundle, at any depth, with this id; null when none.
    std::shared_ptr<BackendClientKit::ServerBundle> bundle(std::int64_t id) const override;

    // Replaces the whole catalogue (none leaves it empty). It deletes every bundle, technology,
    // address and address location by its own statements and adds each owner before what it
    // owns, so it may run as Database::saveReplacing.
    static void save(const std::optional<Bundles>& bundles, DatabaseConnection* connection);
    static constexpr bool kKeepsOwnedRowsItself = true;

private:
    Bundles all() const;
    Bundles childrenOfFirst(const std::string& identifier) const;

    Database& database_;
};

}  // namespace orbis
