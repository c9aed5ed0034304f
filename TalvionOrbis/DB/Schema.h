#pragma once

namespace SQLite {
class Database;
}

namespace orbis::schema {

inline constexpr int kVersion = 11;

// Brings an open database to the current schema: a new file gets every table and version 11; an
// older version gets the tables it lacks (no record is rewritten). Throws SQLite::Exception when
// the file is not a database, and std::runtime_error when its version is newer than ours.
void ensure(SQLite::Database& db);

// Throws std::runtime_error naming the tables when a row points to an owner that does not exist
// (what foreign-key enforcement would have refused).
void checkOwners(SQLite::Database& db);

}  // namespace orbis::schema
