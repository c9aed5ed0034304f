// The prepared statements a connection keeps between uses (DB/StatementCache.h), on their own and
// inside the local database.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <SQLiteCpp/Database.h>

#include <set>

#include "DB/SettingsRecords.h"
#include "DB/SqlValues.h"
#include "DB/StatementCache.h"
#include "StorageTestSupport.h"

namespace orbis {
namespace {

using testing::DatabaseTest;

// The statements SQLite holds for the connection, and whether any of them is still running (a
// stepped query not reset holds a read of the file).
std::set<sqlite3_stmt*> statementsOf(SQLite::Database& db, bool* anyBusy = nullptr) {
    std::set<sqlite3_stmt*> statements;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db.getHandle(), nullptr); s != nullptr;
         s = sqlite3_next_stmt(db.getHandle(), s)) {
        statements.insert(s);
        if (anyBusy != nullptr && sqlite3_stmt_busy(s)) *anyBusy = true;
    }
    return statements;
}

class StatementCacheTest : public ::testing::Test {
  protected:
    StatementCacheTest() : db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE) {
        db.exec("CREATE TABLE t(k TEXT PRIMARY KEY, v INTEGER)");
        db.exec("INSERT INTO t VALUES ('a', 1), ('b', 2), ('c', 3)");
    }
    SQLite::Database db;
    sql::StatementCache cache{db};
};

TEST_F(StatementCacheTest, AStatementIsPreparedOncePerTextAndComesBackResetWithoutBindings) {
    sql::StatementCache::Use use(cache);
    SQLite::Statement* first = nullptr;
    {
        sql::Statement query(db, "SELECT v FROM t WHERE k = ?");
        ASSERT_TRUE(query.kept());
        first = &*query;
        query->bind(1, "b");
        ASSERT_TRUE(query->executeStep());
        EXPECT_EQ(query->getColumn(0).getInt(), 2);
        // Left stepped, with a row pending.
    }
    bool busy = false;
    statementsOf(db, &busy);
    EXPECT_FALSE(busy) << "a kept query still holds its read";
    {
        sql::Statement again(db, "SELECT v FROM t WHERE k = ?");
        EXPECT_EQ(&*again, first);
        // The earlier value is gone: NULL matches no row.
        EXPECT_FALSE(again->executeStep());
    }
    {
        sql::Statement other(db, "SELECT count(*) FROM t");
        EXPECT_NE(&*other, first);
    }
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(statementsOf(db).size(), 2u);
}

TEST_F(StatementCacheTest, ATextInUseAnotherConnectionOrNoCacheGetsAStatementOfItsOwn) {
    SQLite::Database other(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    {
        sql::Statement outside(db, "SELECT 1");  // no cache in use on this thread
        EXPECT_FALSE(outside.kept());
    }
    sql::StatementCache::Use use(cache);
    sql::Statement outer(db, "SELECT k FROM t ORDER BY k");
    ASSERT_TRUE(outer.kept());
    ASSERT_TRUE(outer->executeStep());
    {
        sql::Statement inner(db, "SELECT k FROM t ORDER BY k");  // the same text while the first runs
        EXPECT_FALSE(inner.kept());
        ASSERT_TRUE(inner->executeStep());
        EXPECT_EQ(inner->getColumn(0).getString(), "a");
    }
    ASSERT_TRUE(outer->executeStep());
    EXPECT_EQ(outer->getColumn(0).getString(), "b");
    sql::Statement elsewhere(other, "SELECT 1");
    EXPECT_FALSE(elsewhere.kept());
}

TEST_F(StatementCacheTest, AStatementWhoseStepFailedIsDropped) {
    sql::StatementCache::Use use(cache);
    EXPECT_THROW(sql::execute(db, "INSERT INTO t VALUES (?, ?)", "a", std::int64_t{9}), SQLite::Exception);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_TRUE(statementsOf(db).empty());
    sql::execute(db, "INSERT INTO t VALUES (?, ?)", "d", std::int64_t{4});
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(db.execAndGet("SELECT v FROM t WHERE k = 'd'").getInt(), 4);
}

TEST_F(StatementCacheTest, TextsBeyondTheCapacityArePreparedEachTime) {
    sql::StatementCache::Use use(cache);
    for (std::size_t i = 0; i < sql::StatementCache::kCapacity + 3; ++i) {
        sql::Statement query(db, "SELECT " + std::to_string(i));
        EXPECT_EQ(query.kept(), i < sql::StatementCache::kCapacity) << i;
    }
    EXPECT_EQ(cache.size(), sql::StatementCache::kCapacity);
}

// Statements stepped through SQLite's own calls follow the same rules, from the same room.
TEST_F(StatementCacheTest, RawStatementsAreKeptByTheSameRulesInTheSameRoom) {
    const std::string query = "SELECT v FROM t WHERE k = ?";
    {
        sql::RawStatement outside(db.getHandle(), query);  // no cache in use on this thread
        EXPECT_FALSE(outside.kept());
    }
    EXPECT_TRUE(statementsOf(db).empty()) << "a statement of its own is finalised";

    sql::StatementCache::Use use(cache);
    sqlite3_stmt* first = nullptr;
    {
        sql::RawStatement kept(db.getHandle(), query);
        ASSERT_TRUE(kept.kept());
        first = kept.handle();
        sqlite3_bind_text(first, 1, "b", -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(first), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(first, 0), 2);
        sql::RawStatement same(db.getHandle(), query);  // the same text while the first runs
        EXPECT_FALSE(same.kept());
        EXPECT_NE(same.handle(), first);
    }
    bool busy = false;
    EXPECT_EQ(statementsOf(db, &busy), (std::set<sqlite3_stmt*>{first}));
    EXPECT_FALSE(busy) << "a kept query still holds its read";
    {
        sql::RawStatement again(db.getHandle(), query);
        EXPECT_EQ(again.handle(), first);
        EXPECT_EQ(sqlite3_step(again.handle()), SQLITE_DONE) << "the earlier value is still bound";
    }
    {
        sql::RawStatement once(db.getHandle(), "SELECT count(*) FROM t", /*keep=*/false);
        EXPECT_FALSE(once.kept());
    }
    {
        // A text kept as a SQLiteCpp statement is another entry.
        sql::Statement other(db, query);
        EXPECT_TRUE(other.kept());
    }
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(statementsOf(db).size(), 2u);

    {
        sql::RawStatement failing(db.getHandle(), "INSERT INTO t VALUES ('a', 9)");
        ASSERT_TRUE(failing.kept());
        EXPECT_EQ(sqlite3_step(failing.handle()), SQLITE_CONSTRAINT);
    }
    EXPECT_EQ(cache.size(), 2u) << "a statement whose step failed is dropped";
    EXPECT_EQ(statementsOf(db).size(), 2u);

    for (std::size_t i = cache.size(); i < sql::StatementCache::kCapacity; ++i) {
        sql::Statement filler(db, "SELECT " + std::to_string(i));
    }
    sql::RawStatement past(db.getHandle(), "SELECT 'past the room'");
    EXPECT_FALSE(past.kept());
    EXPECT_EQ(cache.size(), sql::StatementCache::kCapacity);
}

// How many times the connection's statement of that text has run, 0 when it holds none.
int runsOf(SQLite::Database& db, const std::string& text) {
    for (sqlite3_stmt* s = sqlite3_next_stmt(db.getHandle(), nullptr); s != nullptr;
         s = sqlite3_next_stmt(db.getHandle(), s)) {
        if (text == sqlite3_sql(s)) return sqlite3_stmt_status(s, SQLITE_STMTSTATUS_RUN, 0);
    }
    return 0;
}

// The local database's reads and writes reuse their connection's statements; a write that failed
// starts again on a new connection, with statements of its own.
TEST_F(DatabaseTest, ReadsAndWritesKeepTheirConnectionsStatements) {
    const std::string select = "SELECT ipAddress FROM RLMSablegateDNSServer ORDER BY _row";
    const std::string insert = "INSERT INTO RLMSablegateDNSServer(ipAddress) VALUES (?)";
    std::vector<int> readRuns, writeRuns;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(database->save([&](DatabaseConnection* c) {
            c->add(RLMSablegateDNSServer{"10.0.0." + std::to_string(i)});
            writeRuns.push_back(runsOf(c->sqlite(), insert));
        }));
        ASSERT_TRUE(database->read([&](DatabaseConnection& c) {
            EXPECT_EQ(c.objects<RLMSablegateDNSServer>().size(), static_cast<std::size_t>(i + 1));
            readRuns.push_back(runsOf(c.sqlite(), select));
        }));
    }
    EXPECT_EQ(readRuns, (std::vector<int>{1, 2}));
    EXPECT_EQ(writeRuns, (std::vector<int>{1, 2}));

    EXPECT_FALSE(database->save([](DatabaseConnection* c) {
        c->add(RLMSablegateDNSServer{"10.0.0.9"});
        throw std::runtime_error("the block fails");
    }));
    ASSERT_TRUE(database->save([&](DatabaseConnection* c) {
        EXPECT_EQ(runsOf(c->sqlite(), insert), 0);
        c->add(RLMSablegateDNSServer{"10.0.0.3"});
        EXPECT_EQ(runsOf(c->sqlite(), insert), 1);
    }));
    EXPECT_EQ(database->objects<RLMSablegateDNSServer>().size(), 3u);
}

}  // namespace
}  // namespace orbis
