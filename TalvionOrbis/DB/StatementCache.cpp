#include "DB/StatementCache.h"

#include <sqlite3.h>

namespace orbis::sql {

namespace {

thread_local StatementCache* tCache = nullptr;

}  // namespace

StatementCache::Use::Use(StatementCache& cache) : previous_(tCache) { tCache = &cache; }

StatementCache::Use::~Use() { tCache = previous_; }

Statement::Statement(SQLite::Database& db, const std::string& sql) {
    StatementCache* cache = tCache;
    if (cache != nullptr && &cache->db_ == &db) {
        auto found = cache->entries_.find(sql);
        if (found == cache->entries_.end() && cache->entries_.size() < StatementCache::kCapacity) {
            auto statement = std::make_unique<SQLite::Statement>(db, sql);
            found = cache->entries_.emplace(sql, StatementCache::Entry{std::move(statement), false}).first;
        }
        if (found != cache->entries_.end() && !found->second.inUse) {
            found->second.inUse = true;
            cache_ = cache;
            key_ = sql;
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

}  // namespace orbis::sql
