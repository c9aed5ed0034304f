#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "DB/StatementCache.h"

// Small helpers for optional values in bound parameters and result columns.
namespace orbis::sql {

inline void bind(SQLite::Statement& statement, int index, const std::optional<std::string>& value) {
    if (value) {
        statement.bind(index, *value);
    } else {
        statement.bind(index);  // NULL
    }
}

inline void bind(SQLite::Statement& statement, int index, const std::optional<std::int64_t>& value) {
    if (value) {
        statement.bind(index, static_cast<std::int64_t>(*value));
    } else {
        statement.bind(index);
    }
}

inline std::optional<std::string> optionalText(const SQLite::Column& column) {
    if (column.isNull()) return std::nullopt;
    return column.getString();
}

inline std::optional<std::int64_t> optionalInteger(const SQLite::Column& column) {
    if (column.isNull()) return std::nullopt;
    return column.getInt64();
}

inline void bind(SQLite::Statement& statement, int index, const std::string& value) { statement.bind(index, value); }
inline void bind(SQLite::Statement& statement, int index, const char* value) { statement.bind(index, value); }
inline void bind(SQLite::Statement& statement, int index, std::int64_t value) { statement.bind(index, value); }
inline void bind(SQLite::Statement& statement, int index, double value) { statement.bind(index, value); }
inline void bind(SQLite::Statement& statement, int index, bool value) { statement.bind(index, value ? 1 : 0); }

// Binds `values` to the statement's parameters in order.
template <typename... Values>
void bindAll(SQLite::Statement& statement, const Values&... values) {
    [[maybe_unused]] int index = 0;
    (bind(statement, ++index, values), ...);
}

// Prepares `sql` (or takes the connection's kept statement), binds `values` and runs it once.
template <typename... Values>
void execute(SQLite::Database& db, const char* sql, const Values&... values) {
    Statement statement(db, sql);
    bindAll(*statement, values...);
    statement->exec();
}

// Every row of a query, each made into a record by `read`.
template <typename Record, typename Read>
std::vector<Record> collect(SQLite::Database& db, const char* sql, Read&& read) {
    std::vector<Record> records;
    Statement query(db, sql);
    while (query->executeStep()) records.push_back(read(*query));
    return records;
}

// Runs a prepared write and makes it ready for the next set of values.
inline void run(SQLite::Statement& statement) {
    statement.exec();
    statement.reset();
    statement.clearBindings();
}

}  // namespace orbis::sql
