/*
 * Reads server bundles from the database as model trees and replaces them as a whole. The named
 * lists are found by filtering everything loaded by identifier and type, then taking the children
 * of the first match. Loading one bundle by id uses its own query helper instead.
 */
#include "DB/Storages/ServerBundlesStorage.h"

#include "DB/ServerBundleRecords.h"

namespace orbis {
namespace {

constexpr const char* kFiltration = "filtration";

}  // namespace

ServerBundlesStorage::Bundles ServerBundlesStorage::all() const {
    Bundles models;
    if (!database_.read([&](DatabaseConnection& connection) { models = serverBundleModels(connection.sqlite()); })) {
        // A failed read gives an empty list, whatever the block had already assigned.
        models.clear();
    }
    return models;
}

ServerBundlesStorage::Bundles ServerBundlesStorage::bundles(const std::optional<std::string>& identifier,
                                                            const std::optional<std::string>& type) const {
    Bundles result;
    for (auto& model : all()) {
        // An absent filter lets every model pass; when both are given, both must match.
        if (identifier && model->identifier != identifier) continue;
        if (type && model->type != type) continue;
        result.push_back(std::move(model));
    }
    return result;
}

ServerBundlesStorage::Bundles ServerBundlesStorage::childrenOfFirst(const std::string& identifier) const {
    auto found = bundles(identifier, std::string(kFiltration));
    // Only the first match counts: if it has no child list, the result is empty even when a later
    // match has one.
    if (found.empty() || !found.front()->bundles) return {};
    return *found.front()->bundles;
}

ServerBundlesStorage::Bundles ServerBundlesStorage::privateBundles() const { return childrenOfFirst("private"); }

ServerBundlesStorage::Bundles ServerBundlesStorage::sharedCountryBundles() const {
    // Goes two levels down, from "shared" to its "countries" child, and returns that child's own
    // bundles.
    for (const auto& child : childrenOfFirst("shared")) {
        if (child->identifier == "countries" && child->type == kFiltration) {
            return child->bundles ? *child->bundles : Bundles{};
        }
    }
    return {};
}

std::shared_ptr<BackendClientKit::ServerBundle> ServerBundlesStorage::bundle(std::int64_t id) const {
    std::shared_ptr<BackendClientKit::ServerBundle> model;
    const bool read = database_.read(
        [&](DatabaseConnection& connection) { model = serverBundleModel(connection.sqlite(), id); });
    return read ? model : nullptr;
}

void ServerBundlesStorage::save(const std::optional<Bundles>& bundles, DatabaseConnection* connection) {
    // What replaceAll<RLMServerBundle> stores, written from the models without building the
    // records first: nested bundles go with their parents.
    if (connection == nullptr) return;
    // Removal must come before the insertion, or the new bundles would be deleted too; an absent
    // list stops here with nothing stored.
    connection->removeAll<RLMServerBundle>();
    if (bundles) insertServerBundleModels(connection->sqlite(), *bundles);
}

}  // namespace orbis
