/*
 * Runs the storage classes against a LocalDatabase that each database test gets fresh in a
 * temporary home. Data goes in through static save and deleteAll functions called inside a write
 * closure. It comes back through storage or repository objects, and raw SQL is used where rows
 * must be laid out or counted exactly. The server bundle tests share one sample catalogue, whose
 * ids, order and row counts later expectations depend on. They cover both write paths: an ordinary
 * save, and a replacing save that works without foreign-key actions.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <functional>
#include <map>

#include "DB/ServerBundleRecords.h"
#include "DB/SettingsRecords.h"
#include "DB/Storages/AutoConnectConfigStorage.h"
#include "DB/Storages/OrganizationSettingsRepository.h"
#include "DB/Storages/SablegateDNSServerStorage.h"
#include "DB/Storages/ServerBundlesStorage.h"
#include "DB/Storages/TwoFactorConfigurationStorage.h"
#include "DB/Storages/UserServicesStorage.h"
#include "DB/Storages/UsersStorage.h"
#include "StorageTestSupport.h"

namespace orbis {
namespace {

namespace bck = BackendClientKit;
using testing::DatabaseTest;
using Bundles = ServerBundlesStorage::Bundles;

// Builds a bundle whose name is derived from its identifier: "de" gets "de name", and no
// identifier gives no name. Absent and empty lists are passed on as they are, because storage
// treats the two differently for some fields.
std::shared_ptr<bck::ServerBundle> bundle(std::optional<std::int64_t> id, std::optional<std::string> identifier,
                                          std::optional<std::string> type,
                                          std::optional<std::vector<std::shared_ptr<bck::Technology>>> technologies,
                                          std::optional<Bundles> children) {
    return std::make_shared<bck::ServerBundle>(id, identifier, identifier ? std::optional<std::string>(*identifier + " name")
                                                                          : std::nullopt,
                                               type, std::move(technologies), std::move(children));
}

// The address list is present even when it is empty, so technology("openvpn_tcp", {}) holds an
// empty list and not an absent one. Round trips depend on this, since a stored technology reads
// back with a list.
std::shared_ptr<bck::Technology> technology(const std::string& identifier,
                                            std::vector<std::shared_ptr<bck::TechnologyIp>> ips) {
    return std::make_shared<bck::Technology>(identifier, identifier + ".example.net", std::move(ips));
}

// Latitude comes before longitude, as in the Location constructor. The IP insight used further
// down takes them the other way round.
std::shared_ptr<bck::TechnologyIp> address(std::int64_t id, const std::string& text, double lat, double lon) {
    return std::make_shared<bck::TechnologyIp>(id, text, 4, std::make_shared<bck::Location>(lat, lon));
}

// The base class builds the database before this class's members are initialised, so the bundles
// member can dereference it in its initialiser. The test framework makes a new fixture for each
// test, so no rows carry over from one test to the next.
class StorageTest : public DatabaseTest {
protected:
    template <typename Write>
    void write(Write&& w) {
        // A failed ASSERT in a helper leaves the helper and not the test. The failure is recorded,
        // but the test body carries on with whatever the database then holds.
        ASSERT_TRUE(database->save([&](DatabaseConnection* c) { w(c); }));
    }
    // The catalogue as its refresh writes it: foreign-key actions off, owners checked at the end.
    void replaceCatalogue(const std::optional<Bundles>& tree) {
        // Foreign-key actions are off here, so deleting a bundle does not take its children along.
        // The save itself has to clear the dependent tables, or the closing owner check rejects
        // the write.
        ASSERT_TRUE(database->saveReplacing([&](DatabaseConnection* c) { ServerBundlesStorage::save(tree, c); }));
    }

    // "private" and "shared" at the top; "countries" under "shared"; gateways a third level down.
    Bundles catalogue() {
        // The counts other tests use come from this tree: six bundles, four technologies (two for
        // "de", one each for "fr" and "office"), three addresses and three locations. All the
        // addresses sit under "de". Changing the tree means changing those expectations too.
        auto de = bundle(31, "de", "country",
                         std::vector{technology("ikev2_ipsec", {address(1, "192.0.2.1", 52.5, 13.4),
                                                                address(2, "192.0.2.2", 48.1, 11.6)}),
                                     technology("openvpn_udp", {address(3, "192.0.2.3", 50.1, 8.7)})},
                         std::nullopt);
        auto fr = bundle(32, "fr", "country", std::vector{technology("openvpn_tcp", {})}, std::nullopt);
        auto countries = bundle(3, "countries", "filtration", std::nullopt, Bundles{de, fr});
        auto office = bundle(11, "office", "gateway", std::vector{technology("ikev2_ipsec", {})}, std::nullopt);
        return {bundle(1, "private", "filtration", std::nullopt, Bundles{office}),
                bundle(2, "shared", "filtration", std::nullopt, Bundles{countries})};
    }

    ServerBundlesStorage bundles{*database};
};

// Equality is checked on dereferenced pointers, so it compares content: the read builds its own
// objects and the pointers would differ.
TEST_F(StorageTest, ServerBundleTreeRoundTripsWithItsShapeAndOrder) {
    const Bundles tree = catalogue();
    write([&](auto* c) { ServerBundlesStorage::save(tree, c); });

    // Two absent filters select the whole catalogue as a flat list, each parent followed directly
    // by its descendants. That puts the top-level bundles at indexes 0 and 2, with "office"
    // between them at 1.
    auto all = bundles.bundles(std::nullopt, std::nullopt);
    std::vector<std::int64_t> ids;
    for (const auto& b : all) ids.push_back(*b->id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 11, 2, 3, 31, 32}));  // top-level and nested alike
    EXPECT_EQ(*all[0], *tree[0]);
    EXPECT_EQ(*all[2], *tree[1]);

    auto de = bundles.bundle(31);  // three levels deep
    ASSERT_NE(de, nullptr);
    EXPECT_EQ(*de, *tree[1]->bundles->at(0)->bundles->at(0));
    // An id that is not stored gives a null pointer and not an exception.
    EXPECT_EQ(bundles.bundle(99), nullptr);

    // The result holds the children of "private" and not "private" itself, hence "office".
    ASSERT_EQ(bundles.privateBundles().size(), 1u);
    EXPECT_EQ(*bundles.privateBundles()[0]->identifier, "office");
    // The countries are reached through two levels, "shared" and then "countries", and keep their
    // stored order, so "fr" comes second.
    auto countries = bundles.sharedCountryBundles();
    ASSERT_EQ(countries.size(), 2u);
    EXPECT_EQ(*countries[1]->identifier, "fr");
    // Both filters must match the same bundle. "de" has type "country", so asking for "de" with
    // "filtration" finds nothing.
    EXPECT_EQ(bundles.bundles(std::string("de"), std::string("country")).size(), 1u);
    EXPECT_TRUE(bundles.bundles(std::string("de"), std::string("filtration")).empty());
}

// One bundle is read by its id with its whole subtree and nothing else: the first in stored order
// when ids repeat, at any depth; none for an id that is not stored.
TEST_F(StorageTest, OneBundleByIdComesWithItsSubtreeOnly) {
    Bundles tree = catalogue();
    tree.push_back(bundle(31, "de-again", "country", std::nullopt, std::nullopt));  // a later duplicate id
    replaceCatalogue(tree);
    // The duplicate was appended at index 2, so index 1 is still "shared" and its first child is
    // "countries".
    const auto& countries = tree[1]->bundles->at(0);
    const struct {
        std::int64_t id;
        std::shared_ptr<bck::ServerBundle> expected;
    } cases[] = {
        {3, countries},                      // two levels of children, with addresses and locations
        {31, countries->bundles->at(0)},     // the first of two bundles with this id
        {32, countries->bundles->at(1)},     // a technology without addresses
        {11, tree[0]->bundles->at(0)},
        {1, tree[0]},
        {2, tree[1]},  // the top of three levels
        {99, nullptr},
    };
    for (const auto& c : cases) {
        // The trace adds the id to a failure message, because the assertions in this loop are the
        // same for each case.
        SCOPED_TRACE(c.id);
        const auto found = bundles.bundle(c.id);
        if (!c.expected) {
            // A null expectation must skip the rest of the loop body, which dereferences both
            // pointers.
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(*found, *c.expected);
    }
}

// Rows whose owners have higher row numbers than they do are still found under their owner.
TEST_F(StorageTest, OneBundleByIdReachesRowsWrittenInAnyOrder) {
    // Raw SQL is used because the rows need chosen row numbers. The owner columns hold row numbers
    // and not ids: "child" has id 2 but row 10, and its technology points at 10.
    write([](DatabaseConnection* c) {
        auto& db = c->sqlite();
        db.exec("INSERT INTO RLMServerBundle(_row, id, identifier) VALUES (50, 1, 'top'), (10, 2, 'child'), "
                "(60, 3, 'other')");
        // This puts row 10 under row 50. A read that expected owners to come before their children
        // in row order would miss "child".
        db.exec("UPDATE RLMServerBundle SET _parent = 50 WHERE _row = 10");
        // "other-a" belongs to row 60, outside the subtree of id 1, so it would show up below if
        // the read let in rows of other bundles.
        db.exec("INSERT INTO RLMTechnology(_row, _bundle, identifier) VALUES (5, 10, 'child-a'), (7, 60, 'other-a')");
        db.exec("INSERT INTO RLMTechnologyIp(_row, _technology, id, address) VALUES (3, 5, 1, '192.0.2.5')");
        db.exec("INSERT INTO RLMLocation(_technologyIp, latitude, longitude) VALUES (3, 1, 2)");
    });
    const auto top = bundles.bundle(1);
    ASSERT_NE(top, nullptr);
    // "top" owns no technology rows, and a bundle without them reads back with an absent list and
    // not an empty one.
    EXPECT_FALSE(top->technologies.has_value());
    ASSERT_TRUE(top->bundles.has_value());
    ASSERT_EQ(top->bundles->size(), 1u);
    const auto& child = *top->bundles->at(0);
    EXPECT_EQ(child.identifier, "child");
    ASSERT_EQ(child.technologies->size(), 1u);
    EXPECT_EQ(child.technologies->at(0)->identifier, "child-a");
    ASSERT_EQ(child.technologies->at(0)->ips->size(), 1u);
    EXPECT_EQ(*child.technologies->at(0)->ips->at(0)->location, bck::Location(1.0, 2.0));
}

// The statements SQLite holds for a connection: text → times run.
std::map<std::string, int> statementRuns(SQLite::Database& db) {
    std::map<std::string, int> runs;
    // Passing null asks SQLite for the connection's first prepared statement, and passing a
    // statement asks for the next. Finalized statements are no longer in this list, so a text
    // missing from the result has no statement held for it.
    for (sqlite3_stmt* s = sqlite3_next_stmt(db.getHandle(), nullptr); s != nullptr;
         s = sqlite3_next_stmt(db.getHandle(), s)) {
        // The last argument 0 reads the counter without resetting it, so looking at the counts
        // does not change them. Adding up merges statements that were prepared separately from the
        // same text.
        runs[sqlite3_sql(s)] += sqlite3_stmt_status(s, SQLITE_STMTSTATUS_RUN, 0);
    }
    return runs;
}

// Refreshes, reads of the catalogue and reads of one bundle take their connection's kept
// statements, and keep reading back what was written last; a batch's remainder, whose text
// follows the catalogue's size, is prepared for its one use.
TEST_F(StorageTest, TheCatalogueKeepsItsStatementsBetweenUses) {
    // 300 gateways: the bundles' table is written in two full batches and a remainder.
    const auto big = [](const std::string& prefix) {
        // With the parent bundle this makes 301 rows. The gateways take ids 100 to 399, which
        // keeps them clear of the parent's id 1.
        Bundles gateways;
        for (int i = 0; i < 300; ++i) {
            // Coordinates follow the index, so swapped or shifted locations show up as a mismatch
            // when the trees are compared.
            const auto ip = address(i, "192.0.2.9", i, -i);
            gateways.push_back(bundle(100 + i, prefix + std::to_string(i), "gateway",
                                      std::vector{technology("ikev2_ipsec", {ip})}, std::nullopt));
        }
        return Bundles{bundle(1, prefix, "filtration", std::nullopt, gateways)};
    };
    // Two refreshes are needed, since one run could not tell a kept statement from one prepared
    // anew. The prefixes differ so that later reads also prove that the second catalogue replaced
    // the first.
    replaceCatalogue(big("first-"));
    const Bundles second = big("second-");
    replaceCatalogue(second);
    // Statements belong to a connection, so the counts are taken inside a write, on the connection
    // the refreshes used.
    ASSERT_TRUE(database->save([&](DatabaseConnection* c) {
        const auto runs = statementRuns(c->sqlite());
        for (const char* text : {"SELECT max(_row) FROM RLMServerBundle", "DELETE FROM RLMServerBundle",
                                 "PRAGMA foreign_key_check"}) {
            // Each of these runs once per refresh, which makes 2. A text that is not held counts
            // as 0, so the check fails with a readable message where at() would throw.
            EXPECT_EQ(runs.count(text) ? runs.at(text) : 0, 2) << text;
        }
        int batches = 0;
        for (const auto& [text, count] : runs) {
            // rfind with position 0 matches at the start of the text alone, so it works as a
            // prefix test. The full text cannot be spelled out here because it grows with the
            // batch.
            if (text.rfind("INSERT INTO RLMServerBundle(_row", 0) != 0) continue;
            ++batches;
            // Two full batches in each of two refreshes give 2 * 2 = 4 runs of one statement.
            EXPECT_EQ(count, 4) << "two full batches per refresh";
        }
        // The remainder's insert starts with the same words but has a different length. A count of
        // 2 would mean that it too was still held.
        EXPECT_EQ(batches, 1) << "the full batch alone is kept";
    }));

    // Each round does one full read and one read by id, so a kept read statement reaches a count
    // of exactly 2.
    for (int i = 0; i < 2; ++i) {
        const auto all = bundles.bundles(std::nullopt, std::nullopt);
        ASSERT_EQ(all.size(), 301u);
        EXPECT_EQ(*all[0], *second[0]);
        const auto one = bundles.bundle(250);
        ASSERT_NE(one, nullptr);
        // Id 250 is 100 + 150, so it is the child at index 150 of the second catalogue.
        EXPECT_EQ(*one, *second[0]->bundles->at(150));
    }
    // Reads on one thread take the same idle connection.
    ASSERT_TRUE(database->read([&](DatabaseConnection& c) {
        int subtreeQueries = 0;
        for (const auto& [text, count] : statementRuns(c.sqlite())) {
            // The read by id is made up of several recursive queries. Each must have run twice,
            // once per round, and the total below fixes how many different texts there are.
            if (text.rfind("WITH RECURSIVE subtree", 0) == 0) {
                ++subtreeQueries;
                EXPECT_EQ(count, 2) << text;
            }
            if (text.find("FROM RLMServerBundle ORDER BY _row") != std::string::npos) {
                EXPECT_EQ(count, 2) << text;
            }
        }
        EXPECT_EQ(subtreeQueries, 4);
    }));
}

TEST_F(StorageTest, ServerBundleLossyFieldsReadBackAsStored) {
    // Everything is absent here except the latitude, so each field shows what storage puts in its
    // place on reading: 0 for numbers and an empty string for the address.
    auto partial = std::make_shared<bck::TechnologyIp>(std::nullopt, std::nullopt, std::nullopt,
                                                       std::make_shared<bck::Location>(12.5, std::nullopt));
    auto stored = std::make_shared<bck::ServerBundle>(
        std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        std::vector{std::make_shared<bck::Technology>(std::nullopt, std::nullopt, std::vector{partial})}, Bundles{});
    // This bundle has lists that are present but empty. Storage has no row to represent them, so
    // they read back absent.
    auto empty = std::make_shared<bck::ServerBundle>(5, "e", std::nullopt, std::nullopt,
                                                     std::vector<std::shared_ptr<bck::Technology>>{}, Bundles{});
    write([&](auto* c) { ServerBundlesStorage::save(Bundles{stored, empty}, c); });

    auto read = bundles.bundles(std::nullopt, std::nullopt);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0]->id, 0);              // no id reads back as 0
    EXPECT_FALSE(read[0]->bundles.has_value());  // empty list reads back absent
    const auto& ip = read[0]->technologies->at(0)->ips->at(0);
    EXPECT_EQ(ip->id, 0);
    EXPECT_EQ(ip->address, "");
    EXPECT_EQ(ip->version, 0);
    // The missing longitude turns into 0.0, while the location object survives because it has a
    // row of its own.
    EXPECT_EQ(*ip->location, bck::Location(12.5, 0.0));
    EXPECT_FALSE(read[1]->technologies.has_value());
    EXPECT_FALSE(read[1]->bundles.has_value());
    // A missing name stays absent, unlike the address text above. Callers cannot assume one rule
    // for all missing text.
    EXPECT_FALSE(read[1]->name.has_value());
    auto noIps = std::make_shared<bck::Technology>("x", std::nullopt, std::vector<std::shared_ptr<bck::TechnologyIp>>{});
    write([&](auto* c) {
        // This save also removes the two bundles stored before, since a save replaces the whole
        // catalogue.
        ServerBundlesStorage::save(Bundles{bundle(7, "t", std::nullopt, std::vector{noIps}, std::nullopt)}, c);
    });
    auto tech = bundles.bundle(7)->technologies->at(0);
    ASSERT_TRUE(tech->ips.has_value());  // a technology's empty address list stays a list
    EXPECT_TRUE(tech->ips->empty());
}

// The catalogue is cleared by both write paths in turn, with a smaller catalogue and with an
// absent one. Both must leave the child tables empty.
TEST_F(StorageTest, SavingReplacesTheCatalogueAndItsChildren) {
    write([&](auto* c) { ServerBundlesStorage::save(catalogue(), c); });
    replaceCatalogue(Bundles{bundle(9, "only", "x", std::nullopt, std::nullopt)});
    auto all = bundles.bundles(std::nullopt, std::nullopt);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->id, 9);
    EXPECT_TRUE(bundles.privateBundles().empty());
    // Nothing of the first catalogue is left behind.
    for (const char* table : {"RLMTechnology", "RLMTechnologyIp", "RLMLocation"}) EXPECT_EQ(rowCount(table), 0) << table;

    replaceCatalogue(catalogue());
    EXPECT_EQ(bundles.bundles(std::nullopt, std::nullopt).size(), 6u);
    // An absent catalogue is a request to clear the table, not to leave it as it was.
    write([&](auto* c) { ServerBundlesStorage::save(std::nullopt, c); });
    EXPECT_EQ(rowCount("RLMServerBundle"), 0);
    // The data is written again first, so that the clearing below has rows to remove in all four
    // tables.
    replaceCatalogue(catalogue());
    replaceCatalogue(std::nullopt);
    for (const char* table : {"RLMServerBundle", "RLMTechnology", "RLMTechnologyIp", "RLMLocation"}) {
        EXPECT_EQ(rowCount(table), 0) << table;
    }
}

// Without foreign-key actions the database still refuses a write that leaves a row without its
// owner, whether it adds one or deletes an owner and keeps what it owned; nothing of it is kept.
TEST_F(StorageTest, AReplacingWriteThatLeavesARowWithoutItsOwnerFailsWhole) {
    replaceCatalogue(catalogue());
    // Makes a valid replacement first and hands back the raw database, so a case can add one bad
    // row after it. The failed write must then undo the good replacement as well as the bad row.
    const auto replaced = [this](DatabaseConnection* c) {
        ServerBundlesStorage::save(Bundles{bundle(9, "only", "x", std::nullopt, std::nullopt)}, c);
        return &c->sqlite();
    };
    // The cases are held as std::function because each lambda has its own type.
    const std::vector<std::pair<const char*, std::function<void(DatabaseConnection*)>>> faults{
        {"a technology of no bundle",
         [&](DatabaseConnection* c) {
             // After the replacement one bundle is left, and nothing has row number 99999. The
             // insert itself is accepted and the check at the end of the write refuses it.
             replaced(c)->exec("INSERT INTO RLMTechnology(_bundle, identifier) VALUES (99999, 'x')");
         }},
        {"an address location of no address",
         [&](DatabaseConnection* c) { replaced(c)->exec("INSERT INTO RLMLocation(_technologyIp) VALUES (99999)"); }},
        {"bundles deleted, what they own kept",
         [](DatabaseConnection* c) { c->sqlite().exec("DELETE FROM RLMServerBundle"); }},
    };
    // The name write in this binding hides the fixture's write helper inside the loop.
    for (const auto& [fault, write] : faults) {
        EXPECT_FALSE(database->saveReplacing(write)) << fault;
        // Six bundles mean that the first catalogue is back. Had the replacement been kept, there
        // would be one.
        EXPECT_EQ(bundles.bundles(std::nullopt, std::nullopt).size(), 6u) << fault;
        EXPECT_EQ(rowCount("RLMTechnology"), 4) << fault;
    }
    // The next write enforces foreign keys again.
    EXPECT_FALSE(database->save([](DatabaseConnection* c) {
        // The insert is the same as in the first case, but it goes through an ordinary save. If
        // the earlier failures had left enforcement off on the connection, this would succeed.
        c->sqlite().exec("INSERT INTO RLMTechnology(_bundle, identifier) VALUES (99999, 'x')");
    }));
}

// Rows written owner first read back in one pass; rows that are not (an owner's row number above
// its children's) still reach their own owner.
TEST_F(StorageTest, ChildRowsReachTheirOwnersWhateverTheRowOrder) {
    write([](DatabaseConnection* c) {
        auto& db = c->sqlite();
        // The names tell how the rows sort: "early" has row 10 and "late" row 50, although "late"
        // is inserted first.
        db.exec("INSERT INTO RLMServerBundle(_row, id, identifier) VALUES (50, 1, 'late'), (10, 2, 'early')");
        // In row order the owners go 50, 10, 50, so a single forward walk over owners and children
        // together cannot match them all.
        db.exec("INSERT INTO RLMTechnology(_row, _bundle, identifier) VALUES (5, 50, 'late-a'), (6, 10, 'early-a'), "
                "(7, 50, 'late-b')");
        db.exec("INSERT INTO RLMTechnologyIp(_row, _technology, id, address) VALUES (3, 7, 1, '192.0.2.7'), "
                "(4, 5, 2, '192.0.2.5'), (1, 5, 3, '192.0.2.55')");
        // Address row 1 gets no location on purpose, to show that the locations of rows 3 and 4 do
        // not slip onto it.
        db.exec("INSERT INTO RLMLocation(_technologyIp, latitude, longitude) VALUES (4, 1, 1), (3, 2, 2)");
    });
    auto all = bundles.bundles(std::nullopt, std::nullopt);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->identifier, "early");  // row order
    ASSERT_EQ(all[0]->technologies->size(), 1u);
    EXPECT_EQ(all[0]->technologies->at(0)->identifier, "early-a");
    // The list is dereferenced without a check because a technology without addresses still reads
    // back with an empty list.
    EXPECT_TRUE(all[0]->technologies->at(0)->ips->empty());
    const auto& late = *all[1]->technologies;
    ASSERT_EQ(late.size(), 2u);
    EXPECT_EQ(late[0]->identifier, "late-a");
    ASSERT_EQ(late[0]->ips->size(), 2u);
    EXPECT_EQ(late[0]->ips->at(0)->address, "192.0.2.55");  // addresses in row order
    EXPECT_EQ(late[0]->ips->at(0)->location, nullptr);
    EXPECT_EQ(*late[0]->ips->at(1)->location, bck::Location(1.0, 1.0));
    EXPECT_EQ(late[1]->identifier, "late-b");
    ASSERT_EQ(late[1]->ips->size(), 1u);
    EXPECT_EQ(*late[1]->ips->at(0)->location, bck::Location(2.0, 2.0));
}

// Locations of addresses and of the user share one table, so clearing the catalogue must delete by
// owner and not empty the table.
TEST_F(StorageTest, SavingTheCatalogueLeavesOtherOwnersLocationsAlone) {
    write([&](auto* c) { UsersStorage::save(B2BUser{"u-1", "Ada", std::nullopt, std::nullopt,
                                                    std::make_shared<bck::Location>(1.5, 2.5), "GB"},
                                            c); });
    // The ordinary save and the replacing one are both run with the user's location present,
    // because they remove old locations in different ways.
    write([&](auto* c) { ServerBundlesStorage::save(catalogue(), c); });
    replaceCatalogue(catalogue());
    EXPECT_EQ(rowCount("RLMLocation"), 4);  // three addresses and the member's
    replaceCatalogue(std::nullopt);
    ASSERT_EQ(rowCount("RLMLocation"), 1);
    EXPECT_EQ(*UsersStorage(*database).currentUser()->location, bck::Location(1.5, 2.5));
}

// Removes a single record in an ordinary write, and its descendants go with it. Of four
// technologies the three under "de" and "fr" disappear, and all the addresses were under "de".
TEST_F(StorageTest, RemovingOneBundleRecordTakesItsSubtreeOnly) {
    write([&](auto* c) { ServerBundlesStorage::save(catalogue(), c); });
    write([&](DatabaseConnection* c) {
        for (const auto& record : c->objects<RLMServerBundle>()) {
            if (record.id == 3) c->remove(record);  // "countries", with "de" and "fr" below it
        }
    });
    std::vector<std::int64_t> ids;
    for (const auto& b : bundles.bundles(std::nullopt, std::nullopt)) ids.push_back(*b->id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 11, 2}));
    EXPECT_EQ(rowCount("RLMTechnology"), 1);  // the office's
    EXPECT_EQ(rowCount("RLMTechnologyIp"), 0);
    EXPECT_EQ(rowCount("RLMLocation"), 0);
}

// Comparing the shared pointers compares addresses, so this is about identity and not content. The
// flat list is 1, 11, 2, 3, 31, 32, which puts "shared" at 2, "countries" at 3, "de" at 4 and "fr"
// at 5. A change made through one of these pointers is visible through the other.
TEST_F(StorageTest, OneReadBuildsEachNestedBundleOnce) {
    write([&](auto* c) { ServerBundlesStorage::save(catalogue(), c); });
    auto all = bundles.bundles(std::nullopt, std::nullopt);
    ASSERT_EQ(all.size(), 6u);
    // "shared" → "countries" → "de": the list and the tree hold the same objects.
    EXPECT_EQ(all[2]->bundles->at(0), all[3]);
    EXPECT_EQ(all[3]->bundles->at(0), all[4]);
    EXPECT_EQ(all[3]->bundles->at(1), all[5]);
    // A later read builds its own.
    EXPECT_NE(bundles.bundles(std::nullopt, std::nullopt)[3], all[3]);
}

TEST_F(StorageTest, LookupsThatFindNothingGiveEmptyLists) {
    // The identifier is right but the type is "country" where the sample catalogue has
    // "filtration", so the lookup must pass it over even though it has a child.
    auto countriesOfOtherType = bundle(3, "countries", "country", std::nullopt, Bundles{bundle(4, "de", "c", {}, {})});
    write([&](auto* c) {
        ServerBundlesStorage::save(Bundles{bundle(1, "private", "filtration", std::nullopt, std::nullopt),
                                           bundle(2, "shared", "filtration", std::nullopt, Bundles{countriesOfOtherType})},
                                   c);
    });
    EXPECT_TRUE(bundles.privateBundles().empty());
    EXPECT_TRUE(bundles.sharedCountryBundles().empty());
    // First the parents exist without a usable child, and now there are no parents at all. Both
    // give an empty list.
    write([&](auto* c) { ServerBundlesStorage::save(Bundles{}, c); });
    EXPECT_TRUE(bundles.privateBundles().empty());
    EXPECT_TRUE(bundles.sharedCountryBundles().empty());
}

TEST_F(StorageTest, WritesWithoutAConnectionDoNothing) {
    // One server is stored first so that the save of an absent list below would have something to
    // erase if it took effect.
    write([&](auto* c) { SablegateDNSServerStorage::save(std::vector<SablegateDNSServer>{{"9.9.9.9"}}, c); });
    ServerBundlesStorage::save(catalogue(), nullptr);
    SablegateDNSServerStorage::save(std::nullopt, nullptr);
    UsersStorage::deleteAll(nullptr);
    EXPECT_EQ(SablegateDNSServerStorage(*database).servers().size(), 1u);
    EXPECT_TRUE(bundles.bundles(std::nullopt, std::nullopt).empty());
}

// Includes services on purpose, so that the round trip can show that the user's record does not
// carry them. Each call builds new objects, so tests can change the result freely.
B2BUser member() {
    auto service = std::make_shared<bck::UserService>(1, std::nullopt, true, nullptr);
    return B2BUser{"u-1", "Ada", "ada@example.org", std::vector{service}, std::make_shared<bck::Location>(1.5, 2.5), "GB"};
}

TEST_F(StorageTest, UserRoundTripsWithoutServices) {
    UsersStorage users(*database);
    EXPECT_EQ(users.currentUser(), std::nullopt);
    write([&](auto* c) { UsersStorage::save(member(), c); });
    B2BUser expected = member();
    // UsersStorage leaves services out of what it reads back; they have a storage of their own.
    // The expected user is adjusted to match.
    expected.services = std::nullopt;
    EXPECT_EQ(users.currentUser(), expected);

    B2BUser other{"u-2", std::nullopt, std::nullopt, std::nullopt, nullptr, std::nullopt};
    // Saving a second user replaces the first, so currentUser never has to choose between two.
    write([&](auto* c) { UsersStorage::save(other, c); });
    EXPECT_EQ(users.currentUser(), other);
    EXPECT_EQ(rowCount("RLMLocation"), 0);  // the first user's location went with it

    write([&](auto* c) { UsersStorage::deleteAll(c); });
    EXPECT_EQ(users.currentUser(), std::nullopt);
}

TEST_F(StorageTest, UpdateLocationFollowsTheInsight) {
    struct Case {
        const char* name;
        std::shared_ptr<bck::IPInsight> insight;
        std::optional<std::string> countryCode;
        std::shared_ptr<bck::Location> location;
    };
    // Longitude comes before latitude here, the reverse of Location. In the first case
    // insight("DE", 13.4, 52.5) must be stored as Location(52.5, 13.4).
    auto insight = [](std::optional<std::string> code, std::optional<double> lon, std::optional<double> lat) {
        return std::make_shared<bck::IPInsight>("203.0.113.9", std::nullopt, code, std::nullopt, std::nullopt,
                                                std::nullopt, lon, lat);
    };
    // Half a coordinate pair counts as no location, while the country code is still taken. No
    // insight at all clears both.
    const Case cases[] = {
        {"both coordinates", insight("DE", 13.4, 52.5), "DE", std::make_shared<bck::Location>(52.5, 13.4)},
        {"no longitude", insight("FR", std::nullopt, 48.8), "FR", nullptr},
        {"no insight", nullptr, std::nullopt, nullptr},
    };
    UsersStorage users(*database);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The user is saved again for each case with location (1.5, 2.5) and country "GB", so a
        // value left over from before the update would be noticed.
        write([&](auto* conn) { UsersStorage::save(member(), conn); });
        write([&](auto* conn) { UsersStorage::updateLocation(c.insight, conn); });
        auto user = users.currentUser();
        ASSERT_TRUE(user.has_value());
        EXPECT_EQ(user->identifier, "u-1");
        EXPECT_EQ(user->name, "Ada");
        EXPECT_EQ(user->countryCode, c.countryCode);
        // Whether both are present is compared first, because the value comparison below must not
        // dereference a null pointer.
        EXPECT_EQ(user->location == nullptr, c.location == nullptr);
        if (c.location && user->location) {
            EXPECT_EQ(*user->location, *c.location);
        }
        // The old location's row must go as well: one row after a replacement and none after a
        // clearing, never two.
        EXPECT_EQ(rowCount("RLMLocation"), c.location ? 1 : 0);
    }
    write([&](auto* c) { UsersStorage::deleteAll(c); });
    write([&](auto* c) { UsersStorage::updateLocation(insight("DE", 1, 2), c); });  // no user: nothing
    EXPECT_EQ(users.currentUser(), std::nullopt);
}

TEST_F(StorageTest, UserServicesRoundTripAndTheVpnService) {
    // The odd microseconds check that the date is stored finer than whole seconds.
    const auto expires = std::chrono::system_clock::time_point(std::chrono::seconds(1900000000)) +
                         std::chrono::microseconds(123456);
    auto svc = [](std::int64_t id, const std::string& identifier) {
        // The 77 is a value that storage does not keep: the same service reads back with that
        // field absent.
        return std::make_shared<bck::Service>(id, 77, identifier + " name", identifier);
    };
    std::vector<std::shared_ptr<bck::UserService>> stored = {
        std::make_shared<bck::UserService>(1, expires, std::nullopt, svc(10, "VPN")),
        std::make_shared<bck::UserService>(std::nullopt, std::nullopt, true, nullptr),
        std::make_shared<bck::UserService>(3, std::nullopt, false, svc(30, "vpn")),
        std::make_shared<bck::UserService>(4, std::nullopt, false, svc(40, "vpn")),
    };
    write([&](auto* c) { UserServicesStorage::save(stored, c); });
    UserServicesStorage storage(*database);
    auto read = storage.services();
    ASSERT_EQ(read.size(), 4u);
    // The absent third value reads back as false, and in the next record the absent id reads back
    // as 0.
    EXPECT_EQ(*read[0], bck::UserService(1, expires, false, std::make_shared<bck::Service>(10, std::nullopt, "VPN name", "VPN")));
    EXPECT_EQ(*read[1], bck::UserService(0, std::nullopt, true, nullptr));

    UserServicesRepository repository(storage);
    // The match is on the exact text of the identifier, and the chosen record's third value is
    // false, so that value does not rule a service out.
    ASSERT_NE(repository.vpnService(), nullptr);
    EXPECT_EQ(repository.vpnService()->id, 3);  // "VPN" is not the VPN service; the first "vpn" is

    write([&](auto* c) { UserServicesStorage::deleteAll(c); });
    EXPECT_EQ(repository.vpnService(), nullptr);
    // The nested services are stored in their own table and must go together with the records that
    // own them.
    EXPECT_EQ(rowCount("RLMService"), 0);
}

TEST_F(StorageTest, OrganizationSettingsRoundTripAndReadAsBooleans) {
    // The two "force_ward_mode" entries disagree, "true" and then "0", so the result shows which
    // one was used. Storage keeps both, and the choice is made in the repository.
    std::vector<OrganizationSetting> settings = {
        {"force_ward_mode", "boolean", "security", "Ward mode", "true"},
        {"force_two_factor_auth", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"force_ward_mode", "boolean", std::nullopt, std::nullopt, "0"},  // a later duplicate is ignored
    };
    write([&](auto* c) { OrganizationSettingsStorage::save(settings, c); });
    OrganizationSettingsStorage storage(*database);
    EXPECT_EQ(storage.settings(), settings);
    OrganizationSettingsRepository repository(storage);
    EXPECT_TRUE(repository.forceWardMode());
    EXPECT_EQ(repository.forceTwoFactorAuth(), std::nullopt);  // no value
    EXPECT_EQ(repository.autoUpdatesEnabled(), std::nullopt);  // no setting

    write([&](auto* c) { OrganizationSettingsStorage::deleteAll(c); });
    EXPECT_FALSE(repository.forceWardMode());
}

// The cases fit one rule: skip leading white space, one sign and any zeros, then look at the next
// character. Y, T (in either case) or a digit from 1 to 9 means true, and anything else false. "
// +007" comes to 7 and is true; "0x1" comes to x and is false.
TEST(OrganizationSettingBooleanTest, TextsReadAsBooleans) {
    struct Case {
        const char* text;
        bool value;
    };
    const Case cases[] = {{"true", true},  {"1", true},    {"false", false}, {"0", false},  {"", false},
                          {"YES", true},   {"y", true},    {"T", true},      {"no", false}, {"  +007", true},
                          {"-1", true},    {"000", false}, {"0x1", false},   {"9z", true},  {" \t\nTrue", true},
                          {"+", false},    {"-0", false},  {"abc", false}};
    for (const auto& c : cases) {
        // The quotes keep empty and blank texts visible in a failure message.
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(OrganizationSettingsRepository::textBoolValue(c.text), c.value);
    }
}

TEST_F(StorageTest, DnsServersAndTwoFactorMethodsRoundTrip) {
    write([&](auto* c) { SablegateDNSServerStorage::save(std::vector<SablegateDNSServer>{{"1.1.1.1"}, {"9.9.9.9"}}, c); });
    SablegateDNSServerStorage dns(*database);
    SablegateDNSServersRepository dnsRepository(dns);
    EXPECT_EQ(dnsRepository.storage().servers(), (std::vector<SablegateDNSServer>{{"1.1.1.1"}, {"9.9.9.9"}}));
    // An absent list clears the stored servers, as an absent catalogue does for bundles.
    write([&](auto* c) { SablegateDNSServerStorage::save(std::nullopt, c); });
    EXPECT_TRUE(dns.servers().empty());

    using Method = TwoFactorAuthMethod::Method;
    std::vector<TwoFactorAuthMethod> methods = {
        {Method::sms, true, TwoFactorAuthMethodConfig{"+441234"}},
        {Method::totp, false, std::nullopt},
        {Method::unknown, true, TwoFactorAuthMethodConfig{}},
    };
    write([&](auto* c) { TwoFactorConfigurationStorage::save(methods, c); });
    // Adds a record directly, with a method text that the enum does not know, which cannot be
    // produced through save.
    write([&](auto* c) { c->add(RLMTwoFactorAuthMethod{"push", false, std::nullopt}); });
    TwoFactorConfigurationStorage twoFactor(*database);
    auto read = twoFactor.methods();
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read[0], methods[0]);
    // An absent configuration reads back as an empty one, so callers cannot tell the two apart
    // after a round trip.
    EXPECT_EQ(read[1], (TwoFactorAuthMethod{Method::totp, false, TwoFactorAuthMethodConfig{}}));
    EXPECT_EQ(read[3].method, Method::unknown);
    auto records = database->objects<RLMTwoFactorAuthMethod>();
    // The unknown method is written as the text "unknown", so whatever text it was first read from
    // is lost when it is saved again.
    EXPECT_EQ(records[2].method, "unknown");

    write([&](auto* c) { TwoFactorConfigurationStorage::deleteAll(c); });
    EXPECT_TRUE(twoFactor.methods().empty());
    EXPECT_EQ(rowCount("RLMTwoFactorAuthMethodConfig"), 0);
}

TEST_F(StorageTest, AutoConnectDefaultsAreStoredOnFirstReadAndReplacedAsAWhole) {
    AutoConnectConfigStorage storage(*database);
    // The table has to be looked at before config() is called, because that read is what stores
    // the defaults.
    EXPECT_TRUE(database->objects<RLMAutoConnectConfigItem>().empty());
    EXPECT_EQ(storage.config(), AutoConnectConfig{});
    auto stored = database->objects<RLMAutoConnectConfigItem>();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].primaryKey, 0);

    AutoConnectConfig config{{"home", "office"}, true, true, 31};
    write([&](auto* c) { AutoConnectConfigStorage::save(config, c); });
    EXPECT_EQ(storage.config(), config);
    // It has fewer networks and no value where 31 was, so anything merged from the earlier
    // configuration would show.
    AutoConnectConfig smaller{{"cafe"}, false, true, std::nullopt};
    write([&](auto* c) { AutoConnectConfigStorage::save(smaller, c); });
    EXPECT_EQ(storage.config(), smaller);
    EXPECT_EQ(database->objects<RLMAutoConnectConfigItem>().size(), 1u);

    write([&](auto* c) { AutoConnectConfigStorage::deleteAll(c); });
    // The network names are rows in a table of their own, which deleting the configuration must
    // empty too.
    EXPECT_EQ(rowCount("RLMAutoConnectConfigItem_trustedWiFiNetworks"), 0);
}

}  // namespace
}  // namespace orbis
