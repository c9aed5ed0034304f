/*
 * Hands out prepared statements, reusing those kept for a connection. A StatementCache::Use points
 * a thread-local at one cache; Statement and RawStatement consult it when built, mark the entry
 * they take as in use and give it back when destroyed. With no matching cache, a full one or a
 * busy entry, they prepare a statement of their own.
 */
#include "DB/StatementCache.h"

#include <sqlite3.h>

#include <SQLiteCpp/Exception.h>

namespace orbis::sql {

namespace {

thread_local StatementCache* tCache = nullptr;

sqlite3_stmt* prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    const int result = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
    if (result != SQLITE_OK) {
        sqlite3_finalize(statement);
        throw SQLite::Exception(db, result);
    }
    return statement;
}

}  // namespace

// Only the raw handles need finalising by hand; the entries of the other map own their statements
// through unique_ptr.
StatementCache::~StatementCache() {
    for (auto& [sql, entry] : rawEntries_) sqlite3_finalize(entry.statement);
}

StatementCache::Use::Use(StatementCache& cache) : previous_(tCache) { tCache = &cache; }

// Restoring the earlier cache lets scopes nest, provided they end in reverse order on the same
// thread.
StatementCache::Use::~Use() { tCache = previous_; }

Statement::Statement(SQLite::Database& db, const std::string& sql) {
    StatementCache* cache = tCache;
    if (cache != nullptr && &cache->db_ == &db) {
        auto found = cache->entries_.find(sql);
        if (found == cache->entries_.end() && cache->size() < StatementCache::kCapacity) {
            // Prepared before the insertion, so SQL that fails to prepare throws without leaving
            // an empty entry.
            auto statement = std::make_unique<SQLite::Statement>(db, sql);
            found = cache->entries_.emplace(sql, StatementCache::Entry{std::move(statement), false}).first;
        }
        // A text already in use, as in a nested query, falls through to a separate statement;
        // sharing it would reset the outer one's rows.
        if (found != cache->entries_.end() && !found->second.inUse) {
            found->second.inUse = true;
            cache_ = cache;
            key_ = sql;
            // Pointers to unordered_map elements survive rehashing, so later insertions do not
            // disturb this one.
            entry_ = &found->second;
            statement_ = found->second.statement.get();
            return;
        }
    }
    own_ = std::make_unique<SQLite::Statement>(db, sql);
    statement_ = own_.get();
}

Statement::~Statement() {
    if (entry_ == nullptr) return;
    bool usable = entry_->statement->tryReset() == SQLITE_OK;
    if (usable) {
        try {
            entry_->statement->clearBindings();
        } catch (...) {
            usable = false;
        }
    }
    entry_->inUse = false;
    if (!usable) cache_->entries_.erase(key_);
}

RawStatement::RawStatement(sqlite3* db, const std::string& sql, bool keep) {
    StatementCache* cache = tCache;
    if (keep && cache != nullptr && cache->db_.getHandle() == db) {
        auto found = cache->rawEntries_.find(sql);
        if (found == cache->rawEntries_.end() && cache->size() < StatementCache::kCapacity) {
            found = cache->rawEntries_.emplace(sql, StatementCache::RawEntry{prepare(db, sql), false}).first;
        }
        if (found != cache->rawEntries_.end() && !found->second.inUse) {
            found->second.inUse = true;
            cache_ = cache;
            key_ = sql;
            entry_ = &found->second;
            statement_ = found->second.statement;
            return;
        }
    }
    statement_ = prepare(db, sql);
}

RawStatement::~RawStatement() {
    if (entry_ == nullptr) {
        sqlite3_finalize(statement_);
        return;
    }
    // The reset reports the last step's error: such a statement is not kept.
    const bool usable =
        sqlite3_reset(statement_) == SQLITE_OK && sqlite3_clear_bindings(statement_) == SQLITE_OK;
    entry_->inUse = false;
    if (!usable) {
        // RawEntry holds a bare pointer, so erasing it alone would leak the statement.
        sqlite3_finalize(statement_);
        cache_->rawEntries_.erase(key_);
    }
}

}  // namespace orbis::sql
