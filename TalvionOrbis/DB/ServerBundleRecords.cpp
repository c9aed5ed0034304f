#include "DB/ServerBundleRecords.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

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

    // Addresses with their location, grouped by technology row.
    std::unordered_map<std::int64_t, std::vector<std::shared_ptr<TechnologyIp>>> ipsByTechnology;
    SQLite::Statement ipQuery(db,
                              "SELECT ip._row, ip._technology, ip.id, ip.address, ip.version, "
                              "location.latitude, location.longitude FROM RLMTechnologyIp AS ip "
                              "LEFT JOIN RLMLocation AS location ON location._technologyIp = ip._row "
                              "ORDER BY ip._row");
    std::optional<std::int64_t> previousIp;
    while (ipQuery.executeStep()) {
        const std::int64_t row = ipQuery.getColumn(0).getInt64();
        if (row == previousIp) continue;  // one address, one location
        previousIp = row;
        std::shared_ptr<Location> location;
        if (!ipQuery.getColumn(5).isNull()) {
            location = std::make_shared<Location>(ipQuery.getColumn(5).getDouble(), ipQuery.getColumn(6).getDouble());
        }
        ipsByTechnology[ipQuery.getColumn(1).getInt64()].push_back(
            std::make_shared<TechnologyIp>(ipQuery.getColumn(2).getInt64(), ipQuery.getColumn(3).getString(),
                                           ipQuery.getColumn(4).getInt64(), std::move(location)));
    }

    std::unordered_map<std::int64_t, std::vector<std::shared_ptr<Technology>>> technologiesByBundle;
    SQLite::Statement techQuery(db, "SELECT _row, _bundle, identifier, hostname FROM RLMTechnology ORDER BY _row");
    while (techQuery.executeStep()) {
        std::vector<std::shared_ptr<TechnologyIp>> ips;
        if (auto it = ipsByTechnology.find(techQuery.getColumn(0).getInt64()); it != ipsByTechnology.end()) {
            ips = std::move(it->second);
        }
        technologiesByBundle[techQuery.getColumn(1).getInt64()].push_back(std::make_shared<Technology>(
            sql::optionalText(techQuery.getColumn(2)), sql::optionalText(techQuery.getColumn(3)), std::move(ips)));
    }

    std::vector<std::shared_ptr<ServerBundle>> models;
    std::vector<std::optional<std::int64_t>> parents;
    std::unordered_map<std::int64_t, std::size_t> indexByRow;
    SQLite::Statement bundleQuery(db, "SELECT _row, _parent, id, identifier, name, type FROM RLMServerBundle ORDER BY _row");
    while (bundleQuery.executeStep()) {
        const std::int64_t row = bundleQuery.getColumn(0).getInt64();
        std::optional<std::vector<std::shared_ptr<Technology>>> technologies;
        if (auto it = technologiesByBundle.find(row); it != technologiesByBundle.end() && !it->second.empty()) {
            technologies = std::move(it->second);
        }
        indexByRow[row] = models.size();
        parents.push_back(sql::optionalInteger(bundleQuery.getColumn(1)));
        models.push_back(std::make_shared<ServerBundle>(
            bundleQuery.getColumn(2).getInt64(), sql::optionalText(bundleQuery.getColumn(3)),
            sql::optionalText(bundleQuery.getColumn(4)), sql::optionalText(bundleQuery.getColumn(5)),
            std::move(technologies), std::nullopt));
    }
    // Children attach in row order, which is the order they were listed in.
    for (std::size_t i = 0; i < models.size(); ++i) {
        if (!parents[i]) continue;
        auto it = indexByRow.find(*parents[i]);
        if (it == indexByRow.end()) continue;
        auto& siblings = models[it->second]->bundles;
        if (!siblings) siblings.emplace();
        siblings->push_back(models[i]);
    }
    return models;
}

}  // namespace orbis
