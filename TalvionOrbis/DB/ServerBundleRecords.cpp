#include "DB/ServerBundleRecords.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <unordered_map>

#include "DB/SqlValues.h"

namespace orbis {
namespace {

// Prepared once per add() so that a large tree costs one prepare per statement.
struct BundleInserter {
    explicit BundleInserter(SQLite::Database& db)
        : bundle(db, "INSERT INTO RLMServerBundle(_parent, id, identifier, name, type) VALUES (?, ?, ?, ?, ?)"),
          technology(db, "INSERT INTO RLMTechnology(_bundle, identifier, hostname) VALUES (?, ?, ?)"),
          ip(db, "INSERT INTO RLMTechnologyIp(_technology, id, address, version) VALUES (?, ?, ?, ?)"),
          location(db, "INSERT INTO RLMLocation(_technologyIp, latitude, longitude) VALUES (?, ?, ?)"),
          db_(db) {}

    void insert(const RLMServerBundle& record, std::optional<std::int64_t> parent) {
        sql::bindAll(bundle, parent, record.id, record.identifier, record.name, record.type);
        sql::run(bundle);
        const std::int64_t row = db_.getLastInsertRowid();
        for (const auto& tech : record.technologies) {
            sql::bindAll(technology, row, tech.identifier, tech.hostname);
            sql::run(technology);
            const std::int64_t techRow = db_.getLastInsertRowid();
            for (const auto& address : tech.ips) {
                sql::bindAll(ip, techRow, address.id, address.address, address.version);
                sql::run(ip);
                if (address.location) {
                    sql::bindAll(location, db_.getLastInsertRowid(), address.location->latitude,
                                 address.location->longitude);
                    sql::run(location);
                }
            }
        }
        for (const auto& child : record.bundles) {
            if (child) insert(*child, row);
        }
    }

    SQLite::Statement bundle, technology, ip, location;

private:
    SQLite::Database& db_;
};

// A query stepped through SQLite's own calls: SQLiteCpp's column objects each take a reference on
// their statement, which shows in a read of tens of thousands of rows.
class Rows {
public:
    Rows(SQLite::Database& db, const char* sql) {
        const int result = sqlite3_prepare_v2(db.getHandle(), sql, -1, &statement_, nullptr);
        if (result != SQLITE_OK) throw SQLite::Exception(db.getHandle(), result);
    }
    ~Rows() { sqlite3_finalize(statement_); }
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;

    bool next() {
        const int result = sqlite3_step(statement_);
        if (result == SQLITE_ROW) return true;
        if (result == SQLITE_DONE) return false;
        throw SQLite::Exception(sqlite3_db_handle(statement_), result);
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    double real(int column) const { return sqlite3_column_double(statement_, column); }
    bool isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    std::optional<std::int64_t> optionalInteger(int column) const {
        return isNull(column) ? std::nullopt : std::optional(integer(column));
    }
    // NULL reads as empty.
    std::string text(int column) const {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                    : std::string();
    }
    std::optional<std::string> optionalText(int column) const {
        return isNull(column) ? std::nullopt : std::optional(text(column));
    }

private:
    sqlite3_stmt* statement_ = nullptr;
};

// Values keyed by their owner's row, collected in read order and handed out owner by owner. Rows
// are written owner first, so the keys usually arrive sorted and no sort is needed.
template <typename Value>
class ByOwner {
public:
    void add(std::int64_t owner, Value value) {
        if (!entries_.empty() && owner < entries_.back().first) sorted_ = false;
        entries_.emplace_back(owner, std::move(value));
    }

    // Calls `take` with each value of `owner`, in read order. Owners must be asked for in
    // increasing order.
    template <typename Take>
    void take(std::int64_t owner, Take&& take) {
        if (!sorted_) {
            std::stable_sort(entries_.begin(), entries_.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            sorted_ = true;
        }
        while (next_ < entries_.size() && entries_[next_].first < owner) ++next_;
        for (; next_ < entries_.size() && entries_[next_].first == owner; ++next_) take(std::move(entries_[next_].second));
    }

private:
    std::vector<std::pair<std::int64_t, Value>> entries_;
    std::size_t next_ = 0;
    bool sorted_ = true;
};

}  // namespace

RLMLocation RLMLocation::fromModel(const BackendClientKit::Location& model) {
    return RLMLocation{model.latitude.value_or(0), model.longitude.value_or(0)};
}

std::shared_ptr<BackendClientKit::Location> RLMLocation::toModel() const {
    return std::make_shared<BackendClientKit::Location>(latitude, longitude);
}

std::shared_ptr<BackendClientKit::TechnologyIp> RLMTechnologyIp::toModel() const {
    return std::make_shared<BackendClientKit::TechnologyIp>(id, address, version,
                                                            location ? location->toModel() : nullptr);
}

RLMTechnology::RLMTechnology(const BackendClientKit::Technology& model)
    : identifier(model.identifier), hostname(model.hostname) {
    if (!model.ips) return;
    for (const auto& ip : *model.ips) {
        if (!ip) continue;
        RLMTechnologyIp record;
        record.id = ip->id.value_or(0);
        record.address = ip->address.value_or("");
        record.version = ip->version.value_or(0);
        if (ip->location) record.location = RLMLocation::fromModel(*ip->location);
        ips.push_back(std::move(record));
    }
}

std::shared_ptr<BackendClientKit::Technology> RLMTechnology::toModel() const {
    std::vector<std::shared_ptr<BackendClientKit::TechnologyIp>> models;
    models.reserve(ips.size());
    for (const auto& ip : ips) models.push_back(ip.toModel());
    return std::make_shared<BackendClientKit::Technology>(identifier, hostname, std::move(models));
}

RLMServerBundle::RLMServerBundle(const BackendClientKit::ServerBundle& model)
    : id(model.id.value_or(0)), identifier(model.identifier), name(model.name), type(model.type) {
    if (model.technologies) {
        for (const auto& technology : *model.technologies) {
            if (technology) technologies.emplace_back(*technology);
        }
    }
    if (model.bundles) {
        for (const auto& bundle : *model.bundles) {
            if (bundle) bundles.push_back(std::make_shared<RLMServerBundle>(*bundle));
        }
    }
}

std::shared_ptr<BackendClientKit::ServerBundle> RLMServerBundle::toModel() const {
    std::optional<std::vector<std::shared_ptr<BackendClientKit::Technology>>> technologyModels;
    if (!technologies.empty()) {
        technologyModels.emplace();
        technologyModels->reserve(technologies.size());
        for (const auto& technology : technologies) technologyModels->push_back(technology.toModel());
    }
    std::optional<std::vector<std::shared_ptr<BackendClientKit::ServerBundle>>> bundleModels;
    if (!bundles.empty()) {
        bundleModels.emplace();
        bundleModels->reserve(bundles.size());
        for (const auto& bundle : bundles) bundleModels->push_back(bundle->toModel());
    }
    return std::make_shared<BackendClientKit::ServerBundle>(id, identifier, name, type, std::move(technologyModels),
                                                            std::move(bundleModels));
}

std::vector<RLMServerBundle> RecordTable<RLMServerBundle>::all(SQLite::Database& db) {
    std::unordered_map<std::int64_t, RLMLocation> locations;
    SQLite::Statement locationQuery(db,
                                    "SELECT _technologyIp, latitude, longitude FROM RLMLocation "
                                    "WHERE _technologyIp IS NOT NULL");
    while (locationQuery.executeStep()) {
        locations[locationQuery.getColumn(0).getInt64()] =
            RLMLocation{locationQuery.getColumn(1).getDouble(), locationQuery.getColumn(2).getDouble()};
    }

    std::unordered_map<std::int64_t, std::vector<RLMTechnologyIp>> ipsByTechnology;
    SQLite::Statement ipQuery(db, "SELECT _row, _technology, id, address, version FROM RLMTechnologyIp ORDER BY _row");
    while (ipQuery.executeStep()) {
        RLMTechnologyIp ip;
        ip.id = ipQuery.getColumn(2).getInt64();
        ip.address = ipQuery.getColumn(3).getString();
        ip.version = ipQuery.getColumn(4).getInt64();
        if (auto it = locations.find(ipQuery.getColumn(0).getInt64()); it != locations.end()) ip.location = it->second;
        ipsByTechnology[ipQuery.getColumn(1).getInt64()].push_back(std::move(ip));
    }

    std::unordered_map<std::int64_t, std::vector<RLMTechnology>> technologiesByBundle;
    SQLite::Statement techQuery(db, "SELECT _row, _bundle, identifier, hostname FROM RLMTechnology ORDER BY _row");
    while (techQuery.executeStep()) {
        RLMTechnology tech;
        tech.identifier = sql::optionalText(techQuery.getColumn(2));
        tech.hostname = sql::optionalText(techQuery.getColumn(3));
        if (auto it = ipsByTechnology.find(techQuery.getColumn(0).getInt64()); it != ipsByTechnology.end()) {
            tech.ips = std::move(it->second);
        }
        technologiesByBundle[techQuery.getColumn(1).getInt64()].push_back(std::move(tech));
    }

    std::vector<std::shared_ptr<RLMServerBundle>> nodes;
    std::vector<std::optional<std::int64_t>> parents;
    std::unordered_map<std::int64_t, std::size_t> indexByRow;
    SQLite::Statement bundleQuery(db, "SELECT _row, _parent, id, identifier, name, type FROM RLMServerBundle ORDER BY _row");
    while (bundleQuery.executeStep()) {
        auto node = std::make_shared<RLMServerBundle>();
        node->rowId = bundleQuery.getColumn(0).getInt64();
        node->id = bundleQuery.getColumn(2).getInt64();
        node->identifier = sql::optionalText(bundleQuery.getColumn(3));
        node->name = sql::optionalText(bundleQuery.getColumn(4));
        node->type = sql::optionalText(bundleQuery.getColumn(5));
        if (auto it = technologiesByBundle.find(*node->rowId); it != technologiesByBundle.end()) {
            node->technologies = std::move(it->second);
        }
        indexByRow[*node->rowId] = nodes.size();
        parents.push_back(sql::optionalInteger(bundleQuery.getColumn(1)));
        nodes.push_back(std::move(node));
    }
    // Children attach in row order, which is the order they were listed in.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!parents[i]) continue;
        if (auto it = indexByRow.find(*parents[i]); it != indexByRow.end()) nodes[it->second]->bundles.push_back(nodes[i]);
    }
    std::vector<RLMServerBundle> records;
    records.reserve(nodes.size());
    for (const auto& node : nodes) records.push_back(*node);
    return records;
}

void RecordTable<RLMServerBundle>::add(SQLite::Database& db, const RLMServerBundle& record) {
    BundleInserter(db).insert(record, std::nullopt);
}

void RecordTable<RLMServerBundle>::remove(SQLite::Database& db, const RLMServerBundle& record) {
    if (record.rowId) sql::execute(db, "DELETE FROM RLMServerBundle WHERE _row = ?", *record.rowId);
}

void RecordTable<RLMServerBundle>::removeAll(SQLite::Database& db) {
    db.exec("DELETE FROM RLMLocation WHERE _technologyIp IS NOT NULL");
    db.exec("DELETE FROM RLMTechnologyIp");
    db.exec("DELETE FROM RLMTechnology");
    db.exec("DELETE FROM RLMServerBundle");
}

std::vector<std::shared_ptr<BackendClientKit::ServerBundle>> serverBundleModels(SQLite::Database& db) {
    using BackendClientKit::Location;
    using BackendClientKit::ServerBundle;
    using BackendClientKit::Technology;
    using BackendClientKit::TechnologyIp;

    // Each level is read in one scan, in row order, then handed to its owners.
    ByOwner<std::shared_ptr<Location>> locationsByAddress;
    // The unary + keeps SQLite from walking the index and looking up every row from it.
    Rows location(db, "SELECT _technologyIp, latitude, longitude FROM RLMLocation WHERE +_technologyIp IS NOT NULL");
    while (location.next()) {
        locationsByAddress.add(location.integer(0), std::make_shared<Location>(location.real(1), location.real(2)));
    }

    ByOwner<std::shared_ptr<TechnologyIp>> addressesByTechnology;
    Rows ip(db, "SELECT _row, _technology, id, address, version FROM RLMTechnologyIp ORDER BY _row");
    while (ip.next()) {
        std::shared_ptr<Location> own;  // an address has one location: the first
        locationsByAddress.take(ip.integer(0), [&](std::shared_ptr<Location>&& found) {
            if (!own) own = std::move(found);
        });
        addressesByTechnology.add(
            ip.integer(1), std::make_shared<TechnologyIp>(ip.integer(2), ip.text(3), ip.integer(4), std::move(own)));
    }

    ByOwner<std::shared_ptr<Technology>> technologiesByBundle;
    Rows tech(db, "SELECT _row, _bundle, identifier, hostname FROM RLMTechnology ORDER BY _row");
    while (tech.next()) {
        std::vector<std::shared_ptr<TechnologyIp>> ips;
        addressesByTechnology.take(tech.integer(0),
                                   [&](std::shared_ptr<TechnologyIp>&& address) { ips.push_back(std::move(address)); });
        technologiesByBundle.add(tech.integer(1),
                                 std::make_shared<Technology>(tech.optionalText(2), tech.optionalText(3), std::move(ips)));
    }

    std::vector<std::shared_ptr<ServerBundle>> models;
    std::vector<std::int64_t> rows;  // ascending, as read
    std::vector<std::optional<std::int64_t>> parents;
    Rows bundle(db, "SELECT _row, _parent, id, identifier, name, type FROM RLMServerBundle ORDER BY _row");
    while (bundle.next()) {
        const std::int64_t row = bundle.integer(0);
        std::optional<std::vector<std::shared_ptr<Technology>>> technologies;
        technologiesByBundle.take(row, [&](std::shared_ptr<Technology>&& technology) {
            if (!technologies) technologies.emplace();
            technologies->push_back(std::move(technology));
        });
        rows.push_back(row);
        parents.push_back(bundle.optionalInteger(1));
        models.push_back(std::make_shared<ServerBundle>(bundle.integer(2), bundle.optionalText(3),
                                                        bundle.optionalText(4), bundle.optionalText(5),
                                                        std::move(technologies), std::nullopt));
    }
    // Children attach in row order, which is the order they were listed in.
    for (std::size_t i = 0; i < models.size(); ++i) {
        if (!parents[i]) continue;
        const auto it = std::lower_bound(rows.begin(), rows.end(), *parents[i]);
        if (it == rows.end() || *it != *parents[i]) continue;
        auto& siblings = models[static_cast<std::size_t>(it - rows.begin())]->bundles;
        if (!siblings) siblings.emplace();
        siblings->push_back(models[i]);
    }
    return models;
}

}  // namespace orbis
