#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

struct sqlite3;
struct sqlite3_stmt;

namespace orbis::sql {

// The prepared statements of one connection, kept between uses so that SQLite parses each text
// once per connection. A connection's cache is destroyed before the connection (it is declared
// after it), and with it when the connection is dropped after an error. While a StatementCache::Use
// is in scope, the statements the calling thread prepares on that connection (sql::Statement) come
// from the cache.
class StatementCache {
  public:
    // Texts kept at most, of both kinds; past this a text is prepared anew at each use.
    static constexpr std::size_t kCapacity = 64;

    explicit StatementCache(SQLite::Database& db) : db_(db) {}
    ~StatementCache();
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // Statements kept, of both kinds (Statement and RawStatement).
    std::size_t size() const { return entries_.size() + rawEntries_.size(); }

    // The cache of this connection serves the calling thread until the end of the scope.
    class Use {
      public:
        explicit Use(StatementCache& cache);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

      private:
        StatementCache* previous_;
    };

  private:
    friend class Statement;
    friend class RawStatement;
    struct Entry {
        std::unique_ptr<SQLite::Statement> statement;
        bool inUse = false;
    };
    struct RawEntry {
        sqlite3_stmt* statement = nullptr;
        bool inUse = false;
    };

    SQLite::Database& db_;
    std::unordered_map<std::string, Entry> entries_;
    // Kept apart from entries_: SQLiteCpp does not hand out the handle of its statements.
    std::unordered_map<std::string, RawEntry> rawEntries_;
};

// A prepared statement of `sql` on `db`: the connection's kept one when the thread's cache
// (StatementCache::Use) is that connection's and the statement is not in use already, else a new
// one. On leaving the scope a kept statement is reset with its bindings cleared, so that it holds no
// read snapshot and carries no values into its next use; one whose reset reports an error (its last
// step failed) is dropped from the cache.
class Statement {
  public:
    Statement(SQLite::Database& db, const std::string& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    SQLite::Statement& operator*() { return *statement_; }
    SQLite::Statement* operator->() { return statement_; }
    // Whether it came from the connection's cache.
    bool kept() const { return entry_ != nullptr; }

  private:
    std::unique_ptr<SQLite::Statement> own_;
    SQLite::Statement* statement_ = nullptr;
    StatementCache* cache_ = nullptr;
    std::string key_;
    StatementCache::Entry* entry_ = nullptr;
};

// The same as Statement for code that steps and binds through SQLite's own calls (reads and writes
// of many rows, where SQLiteCpp's column objects show): the connection's kept statement when the
// thread's cache is that connection's and the statement is not in use already, else one of its
// own, finalised on leaving the scope. A text that is not repeated (`keep` false) is never taken
// into the cache, so that it does not take the room of texts that are. Errors throw
// SQLite::Exception.
class RawStatement {
  public:
    RawStatement(sqlite3* db, const std::string& sql, bool keep = true);
    ~RawStatement();
    RawStatement(const RawStatement&) = delete;
    RawStatement& operator=(const RawStatement&) = delete;

    sqlite3_stmt* handle() const { return statement_; }
    bool kept() const { return entry_ != nullptr; }

  private:
    sqlite3_stmt* statement_ = nullptr;
    StatementCache* cache_ = nullptr;
    std::string key_;
    StatementCache::RawEntry* entry_ = nullptr;
};

}  // namespace orbis::sql
