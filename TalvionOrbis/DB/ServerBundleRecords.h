#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BackendClientKit/Location.h"
#include "BackendClientKit/ServerBundle.h"
#include "BackendClientKit/Technology.h"
#include "BackendClientKit/TechnologyIp.h"
#include "DB/RecordTable.h"

namespace orbis {

// A geographic point, owned by an address or by the user.
struct RLMLocation {
    double latitude = 0;
    double longitude = 0;

    // Missing coordinates become 0.
    static RLMLocation fromModel(const BackendClientKit::Location& model);
    // Both coordinates present.
    std::shared_ptr<BackendClientKit::Location> toModel() const;
};

// One address of a technology; owns its location.
struct RLMTechnologyIp {
    std::int64_t id = 0;
    std::string address;
    std::int64_t version = 0;
    std::optional<RLMLocation> location;

    // The three values always present; a location when one is linked.
    std::shared_ptr<BackendClientKit::TechnologyIp> toModel() const;
};

// One VPN technology of a bundle; owns its addresses.
struct RLMTechnology {
    std::optional<std::string> identifier;
    std::optional<std::string> hostname;
    std::vector<RLMTechnologyIp> ips;

    RLMTechnology() = default;
    // Addresses without id, address or version store 0, the empty text and 0.
    explicit RLMTechnology(const BackendClientKit::Technology& model);
    // `ips` is a list even when empty.
    std::shared_ptr<BackendClientKit::Technology> toModel() const;
};

// One server bundle; owns its technologies and its nested bundles (records of the same class, to
// any depth). Nested bundles are shared between the tree and the flat list a read returns.
struct RLMServerBundle {
    std::optional<std::int64_t> rowId;  // set on records read from the database
    std::int64_t id = 0;
    std::optional<std::string> identifier;
    std::optional<std::string> name;
    std::optional<std::string> type;
    std::vector<RLMTechnology> technologies;
    std::vector<std::shared_ptr<RLMServerBundle>> bundles;

    RLMServerBundle() = default;
    // The whole subtree; an empty id stores 0.
    explicit RLMServerBundle(const BackendClientKit::ServerBundle& model);
    // The whole subtree; empty lists read back as absent lists, `id` is always present.
    std::shared_ptr<BackendClientKit::ServerBundle> toModel() const;
};

// Every stored bundle as a model, in stored order (each tree in pre-order), read with one query per
// table and each built once: a nested bundle's model is the same object in the list and in its
// parent's `bundles`. Fields read back as RLMServerBundle::toModel() gives them.
std::vector<std::shared_ptr<BackendClientKit::ServerBundle>> serverBundleModels(SQLite::Database& db);

// The first stored bundle (at any depth, in stored order) with this id, with its subtree, read
// by its key and its owners' keys alone; null when none. Built as serverBundleModels() builds it.
std::shared_ptr<BackendClientKit::ServerBundle> serverBundleModel(SQLite::Database& db, std::int64_t id);

// Adds the models (null ones skipped, at any depth) as new records with their subtrees, storing
// exactly what adding RLMServerBundle(model) for each would.
void insertServerBundleModels(SQLite::Database& db,
                              const std::vector<std::shared_ptr<BackendClientKit::ServerBundle>>& models);

template <>
struct RecordTable<RLMServerBundle> {
    // Top-level and nested bundles alike, in stored order (each tree in pre-order).
    static std::vector<RLMServerBundle> all(SQLite::Database& db);
    static void add(SQLite::Database& db, const RLMServerBundle& record);
    static void remove(SQLite::Database& db, const RLMServerBundle& record);
    // The whole catalogue with its technologies, addresses and their locations, table by table
    // from the leaves up (cheaper than letting each bundle row cascade); locations of other owners
    // stay, with their row numbers.
    static void removeAll(SQLite::Database& db);
};

}  // namespace orbis
