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
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(column.getInt64())));
}

std::optional<std::int64_t> dateValue(const std::optional<Clock::time_point>& date) {
    if (!date) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(date->time_since_epoch()).count();
}

void insertUserLocation(SQLite::Database& db, std::int64_t userRow, const std::optional<RLMLocation>& location) {
    if (!location) return;
    SQLite::Statement statement(db, "INSERT INTO RLMLocation(_user, latitude, longitude) VALUES (?, ?, ?)");
    statement.bind(1, userRow);
    statement.bind(2, location->latitude);
    statement.bind(3, location->longitude);
    statement.exec();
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
    std::vector<RLMUser> users;
    SQLite::Statement query(db,
                            "SELECT u.identifier, u.name, u.email, u.countryCode, l.latitude, l.longitude "
                            "FROM RLMInternalUser u LEFT JOIN RLMLocation l ON l._user = u._row ORDER BY u._row");
    while (query.executeStep()) {
        RLMUser user;
        user.identifier = query.getColumn(0).getString();
        user.name = sql::optionalText(query.getColumn(1));
        user.email = sql::optionalText(query.getColumn(2));
        user.countryCode = sql::optionalText(query.getColumn(3));
        if (!query.getColumn(4).isNull()) {
            user.location = RLMLocation{query.getColumn(4).getDouble(), query.getColumn(5).getDouble()};
        }
        users.push_back(std::move(user));
    }
    return users;
}

void RecordTable<RLMUser>::add(SQLite::Database& db, const RLMUser& record) {
    // A second record with the same key is refused, as by any store with primary keys.
    SQLite::Statement statement(db, "INSERT INTO RLMInternalUser(identifier, name, email, countryCode) VALUES (?, ?, ?, ?)");
    statement.bind(1, record.identifier);
    sql::bind(statement, 2, record.name);
    sql::bind(statement, 3, record.email);
    sql::bind(statement, 4, record.countryCode);
    statement.exec();
    insertUserLocation(db, db.getLastInsertRowid(), record.location);
}

void RecordTable<RLMUser>::addOrUpdate(SQLite::Database& db, const RLMUser& record) {
    SQLite::Statement upsert(db,
                             "INSERT INTO RLMInternalUser(identifier, name, email, countryCode) VALUES (?, ?, ?, ?) "
                             "ON CONFLICT(identifier) DO UPDATE SET name = excluded.name, email = excluded.email, "
                             "countryCode = excluded.countryCode RETURNING _row");
    upsert.bind(1, record.identifier);
    sql::bind(upsert, 2, record.name);
    sql::bind(upsert, 3, record.email);
    sql::bind(upsert, 4, record.countryCode);
    if (!upsert.executeStep()) throw SQLite::Exception("upsert of the user returned no row");
    const std::int64_t row = upsert.getColumn(0).getInt64();
    upsert.reset();
    SQLite::Statement clear(db, "DELETE FROM RLMLocation WHERE _user = ?");
    clear.bind(1, row);
    clear.exec();
    insertUserLocation(db, row, record.location);
}

void RecordTable<RLMUser>::remove(SQLite::Database& db, const RLMUser& record) {
    SQLite::Statement statement(db, "DELETE FROM RLMInternalUser WHERE identifier = ?");
    statement.bind(1, record.identifier);
    statement.exec();
}

void RecordTable<RLMUser>::removeAll(SQLite::Database& db) { db.exec("DELETE FROM RLMInternalUser"); }

std::vector<RLMUserService> RecordTable<RLMUserService>::all(SQLite::Database& db) {
    std::vector<RLMUserService> services;
    SQLite::Statement query(db,
                            "SELECT us.id, us.expiresAt, us.ignoreExpiresAt, s._row, s.id, s.name, s.identifier "
                            "FROM RLMUserService us LEFT JOIN RLMService s ON s._userService = us._row ORDER BY us._row");
    while (query.executeStep()) {
        RLMUserService record;
        record.id = query.getColumn(0).getInt64();
        record.expiresAt = dateColumn(query.getColumn(1));
        record.ignoreExpiresAt = query.getColumn(2).getInt() != 0;
        if (!query.getColumn(3).isNull()) {
            record.service = RLMService{query.getColumn(4).getInt64(), sql::optionalText(query.getColumn(5)),
                                        sql::optionalText(query.getColumn(6))};
        }
        services.push_back(std::move(record));
    }
    return services;
}

void RecordTable<RLMUserService>::add(SQLite::Database& db, const RLMUserService& record) {
    SQLite::Statement statement(db, "INSERT INTO RLMUserService(id, expiresAt, ignoreExpiresAt) VALUES (?, ?, ?)");
    statement.bind(1, record.id);
    sql::bind(statement, 2, dateValue(record.expiresAt));
    statement.bind(3, record.ignoreExpiresAt ? 1 : 0);
    statement.exec();
    if (record.service) {
        SQLite::Statement service(db, "INSERT INTO RLMService(_userService, id, name, identifier) VALUES (?, ?, ?, ?)");
        service.bind(1, db.getLastInsertRowid());
        service.bind(2, record.service->id);
        sql::bind(service, 3, record.service->name);
        sql::bind(service, 4, record.service->identifier);
        service.exec();
    }
}

void RecordTable<RLMUserService>::removeAll(SQLite::Database& db) { db.exec("DELETE FROM RLMUserService"); }

std::vector<RLMUserServicesCredentials> RecordTable<RLMUserServicesCredentials>::all(SQLite::Database& db) {
    std::vector<RLMUserServicesCredentials> records;
    SQLite::Statement query(db, "SELECT _row, id, username, password FROM RLMUserServicesCredentials ORDER BY _row");
    while (query.executeStep()) {
        records.push_back({query.getColumn(0).getInt64(), query.getColumn(1).getInt64(),
                           sql::optionalText(query.getColumn(2)), sql::optionalText(query.getColumn(3))});
    }
    return records;
}

void RecordTable<RLMUserServicesCredentials>::add(SQLite::Database& db, const RLMUserServicesCredentials& record) {
    SQLite::Statement statement(db, "INSERT INTO RLMUserServicesCredentials(id, username, password) VALUES (?, ?, ?)");
    statement.bind(1, record.id);
    sql::bind(statement, 2, record.username);
    sql::bind(statement, 3, record.password);
    statement.exec();
}

void RecordTable<RLMUserServicesCredentials>::remove(SQLite::Database& db, const RLMUserServicesCredentials& record) {
    if (!record.rowId) return;
    SQLite::Statement statement(db, "DELETE FROM RLMUserServicesCredentials WHERE _row = ?");
    statement.bind(1, *record.rowId);
    statement.exec();
}

void RecordTable<RLMUserServicesCredentials>::removeAll(SQLite::Database& db) {
    db.exec("DELETE FROM RLMUserServicesCredentials");
}

}  // namespace orbis
