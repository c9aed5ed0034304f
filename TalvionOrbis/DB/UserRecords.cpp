/*
 * Translates user, subscription and VPN login records to and from SQLite rows. What a record owns
 * sits in a table of its own, tied to the owner's _row, so an add writes the owner first and then
 * the owned row under the number SQLite gave it. Reads join the two again and return records in
 * _row order, which is the stored order the storages rely on. The methods start no transaction of
 * their own, so the steps of one write hold together only inside the caller's.
 */
#include "DB/UserRecords.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "DB/SqlValues.h"

namespace orbis {
namespace {

using Clock = std::chrono::system_clock;

// Dates are kept as integer nanoseconds since 1970, exact for the system clock.
std::optional<Clock::time_point> dateColumn(const SQLite::Column& column) {
    if (column.isNull()) return std::nullopt;
    // The cast goes to the clock's own tick, which differs between standard libraries. A column
    // value of 1500000000 reads as 1.5 seconds after 1970.
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(column.getInt64())));
}

std::optional<std::int64_t> dateValue(const std::optional<Clock::time_point>& date) {
    if (!date) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(date->time_since_epoch()).count();
}

void insertUserLocation(SQLite::Database& db, std::int64_t userRow, const std::optional<RLMLocation>& location) {
    if (!location) return;
    sql::execute(db, "INSERT INTO RLMLocation(_user, latitude, longitude) VALUES (?, ?, ?)", userRow, location->latitude,
                 location->longitude);
}

}  // namespace

RLMUser::RLMUser(const B2BUser& model)
    : identifier(model.identifier), name(model.name), email(model.email), countryCode(model.countryCode) {
    if (model.location) location = RLMLocation::fromModel(*model.location);
}

B2BUser RLMUser::toModel() const {
    return B2BUser{identifier, name, email, std::nullopt, location ? location->toModel() : nullptr, countryCode};
}

RLMUserServicesCredentials::RLMUserServicesCredentials(const BackendClientKit::UserServicesCredentials& model)
    : id(model.id.value_or(-1)), username(model.username) {}

std::vector<RLMUser> RecordTable<RLMUser>::all(SQLite::Database& db) {
    // The left join keeps users without a location, whose last two columns are then null.
    return sql::collect<RLMUser>(
        db,
        "SELECT u.identifier, u.name, u.email, u.countryCode, l.latitude, l.longitude "
        "FROM RLMInternalUser u LEFT JOIN RLMLocation l ON l._user = u._row ORDER BY u._row",
        [](SQLite::Statement& row) {
            RLMUser user;
            user.identifier = row.getColumn(0).getString();
            user.name = sql::optionalText(row.getColumn(1));
            user.email = sql::optionalText(row.getColumn(2));
            user.countryCode = sql::optionalText(row.getColumn(3));
            // Latitude alone decides: null means that the join found no location.
            if (!row.getColumn(4).isNull()) {
                user.location = RLMLocation{row.getColumn(4).getDouble(), row.getColumn(5).getDouble()};
            }
            return user;
        });
}

void RecordTable<RLMUser>::add(SQLite::Database& db, const RLMUser& record) {
    // A second record with the same key is refused, as by any store with primary keys.
    sql::execute(db, "INSERT INTO RLMInternalUser(identifier, name, email, countryCode) VALUES (?, ?, ?, ?)",
                 record.identifier, record.name, record.email, record.countryCode);
    // The row number must be taken right after the user's insert, before another insert on this
    // connection changes it.
    insertUserLocation(db, db.getLastInsertRowid(), record.location);
}

void RecordTable<RLMUser>::addOrUpdate(SQLite::Database& db, const RLMUser& record) {
    // An existing user keeps its _row and so its place in the order. RETURNING gives that number
    // for an insert and an update alike; the last insert row id would not do, as an update leaves
    // it unchanged.
    sql::Statement upsert(db,
                          "INSERT INTO RLMInternalUser(identifier, name, email, countryCode) VALUES (?, ?, ?, ?) "
                          "ON CONFLICT(identifier) DO UPDATE SET name = excluded.name, email = excluded.email, "
                          "countryCode = excluded.countryCode RETURNING _row");
    sql::bindAll(*upsert, record.identifier, record.name, record.email, record.countryCode);
    if (!upsert->executeStep()) throw SQLite::Exception("upsert of the user returned no row");
    const std::int64_t row = upsert->getColumn(0).getInt64();
    // The statement has stopped on its returned row. The reset ends it before the location is
    // rewritten, and the row number has to be copied out before that.
    upsert->reset();
    // The old location goes first: with two rows for one user, the join in all() would return that
    // user twice. A record without a location ends up with none.
    sql::execute(db, "DELETE FROM RLMLocation WHERE _user = ?", row);
    insertUserLocation(db, row, record.location);
}

void RecordTable<RLMUser>::remove(SQLite::Database& db, const RLMUser& record) {
    sql::execute(db, "DELETE FROM RLMInternalUser WHERE identifier = ?", record.identifier);
}

void RecordTable<RLMUser>::removeAll(SQLite::Database& db) { db.exec("DELETE FROM RLMInternalUser"); }

std::vector<RLMUserService> RecordTable<RLMUserService>::all(SQLite::Database& db) {
    return sql::collect<RLMUserService>(
        db,
        "SELECT us.id, us.expiresAt, us.ignoreExpiresAt, s._row, s.id, s.name, s.identifier "
        "FROM RLMUserService us LEFT JOIN RLMService s ON s._userService = us._row ORDER BY us._row",
        [](SQLite::Statement& row) {
            RLMUserService record;
            record.id = row.getColumn(0).getInt64();
            record.expiresAt = dateColumn(row.getColumn(1));
            record.ignoreExpiresAt = row.getColumn(2).getInt() != 0;
            // The service's own row number is tested because the name and identifier can be null
            // in a service that does exist.
            if (!row.getColumn(3).isNull()) {
                record.service = RLMService{row.getColumn(4).getInt64(), sql::optionalText(row.getColumn(5)),
                                            sql::optionalText(row.getColumn(6))};
            }
            return record;
        });
}

void RecordTable<RLMUserService>::add(SQLite::Database& db, const RLMUserService& record) {
    sql::execute(db, "INSERT INTO RLMUserService(id, expiresAt, ignoreExpiresAt) VALUES (?, ?, ?)", record.id,
                 dateValue(record.expiresAt), record.ignoreExpiresAt);
    if (record.service) {
        // The row id is read before this insert runs, so it is still the subscription's: if that
        // got row 7, the service is stored with _userService 7.
        sql::execute(db, "INSERT INTO RLMService(_userService, id, name, identifier) VALUES (?, ?, ?, ?)",
                     db.getLastInsertRowid(), record.service->id, record.service->name, record.service->identifier);
    }
}

void RecordTable<RLMUserService>::removeAll(SQLite::Database& db) { db.exec("DELETE FROM RLMUserService"); }

std::vector<RLMUserServicesCredentials> RecordTable<RLMUserServicesCredentials>::all(SQLite::Database& db) {
    return sql::collect<RLMUserServicesCredentials>(
        db, "SELECT _row, id, username, password FROM RLMUserServicesCredentials ORDER BY _row",
        [](SQLite::Statement& row) {
            // The row number travels with the record so that remove() can hit exactly this row,
            // even when several logins share the id -1.
            return RLMUserServicesCredentials(row.getColumn(0).getInt64(), row.getColumn(1).getInt64(),
                                              sql::optionalText(row.getColumn(2)), sql::optionalText(row.getColumn(3)));
        });
}

void RecordTable<RLMUserServicesCredentials>::add(SQLite::Database& db, const RLMUserServicesCredentials& record) {
    // The password field is bound as it stands; it stays empty in the database because the
    // constructor that takes a login leaves it empty.
    sql::execute(db, "INSERT INTO RLMUserServicesCredentials(id, username, password) VALUES (?, ?, ?)", record.id,
                 record.username, record.password);
}

void RecordTable<RLMUserServicesCredentials>::remove(SQLite::Database& db, const RLMUserServicesCredentials& record) {
    // A record built from a login has no row number, and removing it does nothing; only one that
    // came from all() names a row.
    if (record.rowId) sql::execute(db, "DELETE FROM RLMUserServicesCredentials WHERE _row = ?", *record.rowId);
}

void RecordTable<RLMUserServicesCredentials>::removeAll(SQLite::Database& db) {
    db.exec("DELETE FROM RLMUserServicesCredentials");
}

}  // namespace orbis
