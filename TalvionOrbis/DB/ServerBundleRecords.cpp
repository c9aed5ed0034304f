#include "DB/ServerBundleRecords.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "DB/SqlValues.h"

namespace orbis {
namespace {

// Taken once per add() (from the connection's kept statements) so that a large tree costs no
// prepare per row.
struct BundleInserter {
    explicit BundleInserter(SQLite::Database& db)
        : bundle(db, "INSERT INTO RLMServerBundle(_parent, id, identifier, name, type) VALUES (?, ?, ?, ?, ?)"),
          technology(db, "INSERT INTO RLMTechnology(_bundle, identifier, hostname) VALUES (?, ?, ?)"),
          ip(db, "INSERT INTO RLMTechnologyIp(_technology, id, address, version) VALUES (?, ?, ?, ?)"),
          location(db, "INSERT INTO RLMLocation(_technologyIp, latitude, longitude) VALUES (?, ?, ?)"),
          db_(db) {}

    void insert(const RLMServerBundle& record, std::optional<std::int64_t> parent) {
        sql::bindAll(*bundle, parent, record.id, record.identifier, record.name, record.type);
        sql::run(*bundle);
        const std::int64_t row = db_.getLastInsertRowid();
        for (const auto& tech : record.technologies) {
            sql::bindAll(*technology, row, tech.identifier, tech.hostname);
            sql::run(*technology);
            const std::int64_t techRow = db_.getLastInsertRowid();
            for (const auto& address : tech.ips) {
                sql::bindAll(*ip, techRow, address.id, address.address, address.version);
                sql::run(*ip);
                if (address.location) {
                    sql::bindAll(*location, db_.getLastInsertRowid(), address.location->latitude,
                                 address.location->longitude);
                    sql::run(*location);
                }
            }
        }
        for (const auto& child : record.bundles) {
            if (child) insert(*child, row);
        }
    }

    sql::Statement bundle, technology, ip, location;

private:
    SQLite::Database& db_;
};

// A query stepped through SQLite's own calls: SQLiteCpp's column objects each take a reference on
// their statement, which shows in a read of tens of thousands of rows. The statement is the
// connection's kept one when it can be (sql::RawStatement).
class Rows {
public:
    Rows(SQLite::Database& db, const std::string& sql)
        : prepared_(db.getHandle(), sql), statement_(prepared_.handle()) {}

    void bind(int index, std::int64_t value) {
        const int result = sqlite3_bind_int64(statement_, index, value);
        if (result != SQLITE_OK) throw SQLite::Exception(sqlite3_db_handle(statement_), result);
    }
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
    sqlite3_stmt* handle() const { return statement_; }

private:
    sql::RawStatement prepared_;
    sqlite3_stmt* statement_;
};

// An INSERT of one or more rows run through SQLite's own calls. Texts are bound without a copy:
// each must outlive the run() that follows its binding. Each run binds every parameter again, in
// order. `keep` as for sql::RawStatement: false for a text that is not repeated.
class Insert {
public:
    Insert(sqlite3* db, const std::string& sql, bool keep)
        : db_(db), prepared_(db, sql, keep), statement_(prepared_.handle()) {}

    Insert& integer(std::int64_t value) { return check(sqlite3_bind_int64(statement_, ++next_, value)); }
    Insert& real(double value) { return check(sqlite3_bind_double(statement_, ++next_, value)); }
    Insert& text(const std::string& value) {
        const auto size = static_cast<int>(value.size());
        return check(sqlite3_bind_text(statement_, ++next_, value.data(), size, SQLITE_STATIC));
    }
    Insert& text(const std::optional<std::string>& value) {
        return value ? text(*value) : check(sqlite3_bind_null(statement_, ++next_));
    }
    Insert& integer(const std::optional<std::int64_t>& value) {
        return value ? integer(*value) : check(sqlite3_bind_null(statement_, ++next_));
    }

    void run() {
        next_ = 0;
        const int result = sqlite3_step(statement_);
        // A failed step is left for the statement's release to see: a kept one is not kept then.
        if (result != SQLITE_DONE) throw SQLite::Exception(db_, result);
        sqlite3_reset(statement_);
    }

private:
    Insert& check(int result) {
        if (result != SQLITE_OK) throw SQLite::Exception(db_, result);
        return *this;
    }

    sqlite3* db_;
    sql::RawStatement prepared_;
    sqlite3_stmt* statement_;
    int next_ = 0;
};

// The rows of one table, each with the row number SQLite would have given it (one past the largest
// in the table, in the order added), written many to a statement ("INSERT ... VALUES (...),
// (...), ...") so that a row costs its values rather than a statement run of its own.
template <typename Entry>
class TableRows {
public:
    // `columns` names the table's columns after _row; the SQL is made of these names and
    // placeholders only.
    TableRows(SQLite::Database& db, const char* table, const char* columns, int columnCount)
        : db_(db), table_(table), columns_(columns), columnCount_(columnCount) {
        Rows last(db, std::string("SELECT max(_row) FROM ") + table);
        nextRow_ = last.next() ? last.integer(0) + 1 : 1;
    }

    std::int64_t add(Entry entry) {
        entries_.push_back(std::move(entry));
        return nextRow_ + static_cast<std::int64_t>(entries_.size()) - 1;
    }

    // Writes every row added; `bind` binds an entry's values after its row number.
    template <typename Bind>
    void write(Bind&& bind) {
        constexpr std::size_t kRowsPerStatement = 128;
        std::optional<Insert> full;
        std::size_t done = 0;
        while (done < entries_.size()) {
            const std::size_t count = std::min(kRowsPerStatement, entries_.size() - done);
            std::optional<Insert> tail;
            Insert* insert = nullptr;
            if (count == kRowsPerStatement) {
                if (!full) full.emplace(db_.getHandle(), sql(count), true);
                insert = &*full;
            } else {
                // The remainder's text changes with the catalogue's size: kept, such texts would
                // fill the connection's cache one refresh after another.
                insert = &tail.emplace(db_.getHandle(), sql(count), false);
            }
            for (std::size_t i = done; i < done + count; ++i) {
                insert->integer(nextRow_ + static_cast<std::int64_t>(i));
                bind(*insert, entries_[i]);
            }
            insert->run();
            done += count;
        }
    }

private:
    std::string sql(std::size_t rows) const {
        std::string one = "(?";
        for (int c = 0; c < columnCount_; ++c) one += ", ?";
        one += ")";
        std::string sql = std::string("INSERT INTO ") + table_ + "(_row, " + columns_ + ") VALUES ";
        for (std::size_t r = 0; r < rows; ++r) sql += (r == 0 ? "" : ", ") + one;
        return sql;
    }

    SQLite::Database& db_;
    const char* table_;
    const char* columns_;
    int columnCount_;
    std::int64_t nextRow_ = 1;
    std::vector<Entry> entries_;
};

// Writes models straight into the tables, with the values RLMServerBundle(model) would store and
// the row numbers adding it would give, without building the records first. The tree is walked
// once, in pre-order, to number the rows; then each table is written whole, owners' tables first.
class ModelInserter {
public:
    explicit ModelInserter(SQLite::Database& db)
        : bundles_(db, "RLMServerBundle", "_parent, id, identifier, name, type", 5),
          technologies_(db, "RLMTechnology", "_bundle, identifier, hostname", 3),
          ips_(db, "RLMTechnologyIp", "_technology, id, address, version", 4),
          locations_(db, "RLMLocation", "_technologyIp, latitude, longitude", 3) {}

    void add(const BackendClientKit::ServerBundle& model, std::optional<std::int64_t> parent) {
        const std::int64_t row = bundles_.add({&model, parent});
        if (model.technologies) {
            for (const auto& technology : *model.technologies) {
                if (technology) add(*technology, row);
            }
        }
        if (model.bundles) {
            for (const auto& child : *model.bundles) {
                if (child) add(*child, row);
            }
        }
    }

    void write() {
        static const std::string kNoAddress;
        bundles_.write([](Insert& insert, const Owned<BackendClientKit::ServerBundle>& bundle) {
            insert.integer(bundle.owner)
                .integer(bundle.model->id.value_or(0))
                .text(bundle.model->identifier)
                .text(bundle.model->name)
                .text(bundle.model->type);
        });
        technologies_.write([](Insert& insert, const Owned<BackendClientKit::Technology>& technology) {
            insert.integer(technology.owner)
                .text(technology.model->identifier)
                .text(technology.model->hostname);
        });
        ips_.write([](Insert& insert, const Owned<BackendClientKit::TechnologyIp>& ip) {
            insert.integer(ip.owner)
                .integer(ip.model->id.value_or(0))
                .text(ip.model->address ? *ip.model->address : kNoAddress)
                .integer(ip.model->version.value_or(0));
        });
        locations_.write([](Insert& insert, const Owned<BackendClientKit::Location>& location) {
            insert.integer(location.owner)
                .real(location.model->latitude.value_or(0))
                .real(location.model->longitude.value_or(0));
        });
    }

private:
    template <typename Model>
    struct Owned {
        const Model* model;
        std::optional<std::int64_t> owner;
    };

    void add(const BackendClientKit::Technology& model, std::int64_t bundle) {
        const std::int64_t row = technologies_.add({&model, bundle});
        if (!model.ips) return;
        for (const auto& ip : *model.ips) {
            if (!ip) continue;
            const std::int64_t ipRow = ips_.add({ip.get(), row});
            if (ip->location) locations_.add({ip->location.get(), ipRow});
        }
    }

    TableRows<Owned<BackendClientKit::ServerBundle>> bundles_;
    TableRows<Owned<BackendClientKit::Technology>> technologies_;
    TableRows<Owned<BackendClientKit::TechnologyIp>> ips_;
    TableRows<Owned<BackendClientKit::Location>> locations_;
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
    sql::Statement locationQuery(db,
                                 "SELECT _technologyIp, latitude, longitude FROM RLMLocation "
                                 "WHERE _technologyIp IS NOT NULL");
    while (locationQuery->executeStep()) {
        locations[locationQuery->getColumn(0).getInt64()] =
            RLMLocation{locationQuery->getColumn(1).getDouble(), locationQuery->getColumn(2).getDouble()};
    }

    std::unordered_map<std::int64_t, std::vector<RLMTechnologyIp>> ipsByTechnology;
    sql::Statement ipQuery(
        db, "SELECT _row, _technology, id, address, version FROM RLMTechnologyIp ORDER BY _row");
    while (ipQuery->executeStep()) {
        RLMTechnologyIp ip;
        ip.id = ipQuery->getColumn(2).getInt64();
        ip.address = ipQuery->getColumn(3).getString();
        ip.version = ipQuery->getColumn(4).getInt64();
        if (auto it = locations.find(ipQuery->getColumn(0).getInt64()); it != locations.end()) {
            ip.location = it->second;
        }
        ipsByTechnology[ipQuery->getColumn(1).getInt64()].push_back(std::move(ip));
    }

    std::unordered_map<std::int64_t, std::vector<RLMTechnology>> technologiesByBundle;
    sql::Statement techQuery(db,
                             "SELECT _row, _bundle, identifier, hostname FROM RLMTechnology ORDER BY _row");
    while (techQuery->executeStep()) {
        RLMTechnology tech;
        tech.identifier = sql::optionalText(techQuery->getColumn(2));
        tech.hostname = sql::optionalText(techQuery->getColumn(3));
        if (auto it = ipsByTechnology.find(techQuery->getColumn(0).getInt64()); it != ipsByTechnology.end()) {
            tech.ips = std::move(it->second);
        }
        technologiesByBundle[techQuery->getColumn(1).getInt64()].push_back(std::move(tech));
    }

    std::vector<std::shared_ptr<RLMServerBundle>> nodes;
    std::vector<std::optional<std::int64_t>> parents;
    std::unordered_map<std::int64_t, std::size_t> indexByRow;
    sql::Statement bundleQuery(
        db, "SELECT _row, _parent, id, identifier, name, type FROM RLMServerBundle ORDER BY _row");
    while (bundleQuery->executeStep()) {
        auto node = std::make_shared<RLMServerBundle>();
        node->rowId = bundleQuery->getColumn(0).getInt64();
        node->id = bundleQuery->getColumn(2).getInt64();
        node->identifier = sql::optionalText(bundleQuery->getColumn(3));
        node->name = sql::optionalText(bundleQuery->getColumn(4));
        node->type = sql::optionalText(bundleQuery->getColumn(5));
        if (auto it = technologiesByBundle.find(*node->rowId); it != technologiesByBundle.end()) {
            node->technologies = std::move(it->second);
        }
        indexByRow[*node->rowId] = nodes.size();
        parents.push_back(sql::optionalInteger(bundleQuery->getColumn(1)));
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
    // The locations of other owners (the member's) are few: they are kept aside and put back
    // unchanged, under their own row numbers, so that the table is emptied at once rather than
    // row by row with both of its indexes. No row points at a location.
    struct Kept {
        std::int64_t row;
        std::optional<std::int64_t> user;
        double latitude;
        double longitude;
    };
    std::vector<Kept> kept;
    {
        Rows others(db,
                    "SELECT _row, _user, latitude, longitude FROM RLMLocation WHERE _technologyIp IS NULL");
        while (others.next()) {
            kept.push_back({others.integer(0), others.optionalInteger(1), others.real(2), others.real(3)});
        }
    }
    sql::execute(db, "DELETE FROM RLMLocation");
    for (const auto& location : kept) {
        sql::execute(db, "INSERT INTO RLMLocation(_row, _user, latitude, longitude) VALUES (?, ?, ?, ?)",
                     location.row, location.user, location.latitude, location.longitude);
    }
    sql::execute(db, "DELETE FROM RLMTechnologyIp");
    sql::execute(db, "DELETE FROM RLMTechnology");
    sql::execute(db, "DELETE FROM RLMServerBundle");
}

namespace {

// The four queries that read a set of bundles with what they own, from the leaves up; each reads
// its rows in row order. A query may take the parameter ?1.
struct CatalogueQueries {
    const char* locations;  // _technologyIp, latitude, longitude
    const char* addresses;  // _row, _technology, id, address, version
    const char* technologies;  // _row, _bundle, identifier, hostname
    const char* bundles;    // _row, _parent, id, identifier, name, type
};

// Every bundle the queries give as a model with its row, each built once and attached to its
// parent when the parent is among them. `parameter` is bound to ?1 where a query has it.
struct BuiltModels {
    std::vector<std::shared_ptr<BackendClientKit::ServerBundle>> models;
    std::vector<std::int64_t> rows;  // ascending, as read
};

BuiltModels buildModels(SQLite::Database& db, const CatalogueQueries& queries,
                        std::optional<std::int64_t> parameter) {
    using BackendClientKit::Location;
    using BackendClientKit::ServerBundle;
    using BackendClientKit::Technology;
    using BackendClientKit::TechnologyIp;
    const auto prepare = [&](const char* sql) {
        auto rows = std::make_unique<Rows>(db, sql);
        if (parameter && sqlite3_bind_parameter_count(rows->handle()) > 0) rows->bind(1, *parameter);
        return rows;
    };

    // Each level is read in one scan, in row order, then handed to its owners.
    ByOwner<std::shared_ptr<Location>> locationsByAddress;
    auto location = prepare(queries.locations);
    while (location->next()) {
        locationsByAddress.add(location->integer(0),
                               std::make_shared<Location>(location->real(1), location->real(2)));
    }

    ByOwner<std::shared_ptr<TechnologyIp>> addressesByTechnology;
    auto ip = prepare(queries.addresses);
    while (ip->next()) {
        std::shared_ptr<Location> own;  // an address has one location: the first
        locationsByAddress.take(ip->integer(0), [&](std::shared_ptr<Location>&& found) {
            if (!own) own = std::move(found);
        });
        auto address =
            std::make_shared<TechnologyIp>(ip->integer(2), ip->text(3), ip->integer(4), std::move(own));
        addressesByTechnology.add(ip->integer(1), std::move(address));
    }

    ByOwner<std::shared_ptr<Technology>> technologiesByBundle;
    auto tech = prepare(queries.technologies);
    while (tech->next()) {
        std::vector<std::shared_ptr<TechnologyIp>> ips;
        addressesByTechnology.take(tech->integer(0),
                                   [&](std::shared_ptr<TechnologyIp>&& address) { ips.push_back(std::move(address)); });
        auto technology =
            std::make_shared<Technology>(tech->optionalText(2), tech->optionalText(3), std::move(ips));
        technologiesByBundle.add(tech->integer(1), std::move(technology));
    }

    BuiltModels built;
    auto& models = built.models;
    auto& rows = built.rows;
    std::vector<std::optional<std::int64_t>> parents;
    auto bundle = prepare(queries.bundles);
    while (bundle->next()) {
        const std::int64_t row = bundle->integer(0);
        std::optional<std::vector<std::shared_ptr<Technology>>> technologies;
        technologiesByBundle.take(row, [&](std::shared_ptr<Technology>&& technology) {
            if (!technologies) technologies.emplace();
            technologies->push_back(std::move(technology));
        });
        rows.push_back(row);
        parents.push_back(bundle->optionalInteger(1));
        models.push_back(std::make_shared<ServerBundle>(bundle->integer(2), bundle->optionalText(3),
                                                        bundle->optionalText(4), bundle->optionalText(5),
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
    return built;
}

// The whole catalogue. The unary + keeps SQLite from walking the location index and looking up
// every row from it.
constexpr CatalogueQueries kEveryBundle{
    "SELECT _technologyIp, latitude, longitude FROM RLMLocation WHERE +_technologyIp IS NOT NULL",
    "SELECT _row, _technology, id, address, version FROM RLMTechnologyIp ORDER BY _row",
    "SELECT _row, _bundle, identifier, hostname FROM RLMTechnology ORDER BY _row",
    "SELECT _row, _parent, id, identifier, name, type FROM RLMServerBundle ORDER BY _row",
};

// The bundle of row ?1 and its subtree (the rows whose parent is in it), found through the owner
// indexes.
constexpr CatalogueQueries kSubtree{
    "WITH RECURSIVE subtree(_row) AS (SELECT ?1 UNION SELECT child._row FROM RLMServerBundle AS child "
    "JOIN subtree ON child._parent = subtree._row) "
    "SELECT _technologyIp, latitude, longitude FROM RLMLocation WHERE _technologyIp IN "
    "(SELECT _row FROM RLMTechnologyIp WHERE _technology IN "
    "(SELECT _row FROM RLMTechnology WHERE _bundle IN subtree)) ORDER BY _row",
    "WITH RECURSIVE subtree(_row) AS (SELECT ?1 UNION SELECT child._row FROM RLMServerBundle AS child "
    "JOIN subtree ON child._parent = subtree._row) "
    "SELECT _row, _technology, id, address, version FROM RLMTechnologyIp WHERE _technology IN "
    "(SELECT _row FROM RLMTechnology WHERE _bundle IN subtree) ORDER BY _row",
    "WITH RECURSIVE subtree(_row) AS (SELECT ?1 UNION SELECT child._row FROM RLMServerBundle AS child "
    "JOIN subtree ON child._parent = subtree._row) "
    "SELECT _row, _bundle, identifier, hostname FROM RLMTechnology WHERE _bundle IN subtree ORDER BY _row",
    "WITH RECURSIVE subtree(_row) AS (SELECT ?1 UNION SELECT child._row FROM RLMServerBundle AS child "
    "JOIN subtree ON child._parent = subtree._row) "
    "SELECT _row, _parent, id, identifier, name, type FROM RLMServerBundle WHERE _row IN subtree "
    "ORDER BY _row",
};

}  // namespace

std::vector<std::shared_ptr<BackendClientKit::ServerBundle>> serverBundleModels(SQLite::Database& db) {
    return buildModels(db, kEveryBundle, std::nullopt).models;
}

std::shared_ptr<BackendClientKit::ServerBundle> serverBundleModel(SQLite::Database& db, std::int64_t id) {
    // The first in stored order; the table has no index on ids, and one scan of its rows is
    // cheaper than keeping one up to date on every save.
    Rows find(db, "SELECT _row FROM RLMServerBundle WHERE id = ?1 ORDER BY _row LIMIT 1");
    find.bind(1, id);
    if (!find.next()) return nullptr;
    const std::int64_t root = find.integer(0);
    const auto built = buildModels(db, kSubtree, root);
    const auto it = std::lower_bound(built.rows.begin(), built.rows.end(), root);
    if (it == built.rows.end() || *it != root) return nullptr;
    return built.models[static_cast<std::size_t>(it - built.rows.begin())];
}

void insertServerBundleModels(SQLite::Database& db,
                              const std::vector<std::shared_ptr<BackendClientKit::ServerBundle>>& models) {
    ModelInserter inserter(db);
    for (const auto& model : models) {
        if (model) inserter.add(*model, std::nullopt);
    }
    inserter.write();
}

}  // namespace orbis
