#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace orbis::sql {

// The prepared statements of one connection, kept between uses so that SQLite parses each text
// once per connection. A connection's cache is destroyed before the connection (it is declared
// after it), and with it when the connection is dropped after an error. While a StatementCache::Use
// is in scope, the statements the calling thread prepares on that connection (sql::Statement) come
// from the cache.
class StatementCache {
  public:
    // Texts kept at most: a text made for a number of rows (a batch's remainder) is used once and
    // prepared anew past this.
    static constexpr std::size_t kCapacity = 64;

    explicit StatementCache(SQLite::Database& db) : db_(db) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    std::size_t size() const { return entries_.size(); }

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
    struct Entry {
        std::unique_ptr<SQLite::Statement> statement;
        bool inUse = false;
    };

    SQLite::Database& db_;
    std::unordered_map<std::string, Entry> entries_;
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

}  // namespace orbis::sql
