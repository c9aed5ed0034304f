#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DB/RecordTable.h"

namespace orbis {

// A geographic point, owned by an address or by the user.
struct RLMLocation {
    double latitude = 0;
    double longitude = 0;
};

// One address of a technology; owns its location.
struct RLMTechnologyIp {
    std::int64_t id = 0;
    std::string address;
    std::int64_t version = 0;
    std::optional<RLMLocation> location;
};

// One VPN technology of a bundle; owns its addresses.
struct RLMTechnology {
    std::optional<std::string> identifier;
    std::optional<std::string> hostname;
    std::vector<RLMTechnologyIp> ips;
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
};

template <>
struct RecordTable<RLMServerBundle> {
    // Top-level and nested bundles alike, in stored order (each tree in pre-order).
    static std::vector<RLMServerBundle> all(SQLite::Database& db);
    static void add(SQLite::Database& db, const RLMServerBundle& record);
    static void remove(SQLite::Database& db, const RLMServerBundle& record);
    static void removeAll(SQLite::Database& db);
};

}  // namespace orbis
