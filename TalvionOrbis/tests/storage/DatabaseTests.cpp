/*
 * Drives LocalDatabase through its file: creation with private modes, replacement of a damaged
 * file, upgrade of an older schema, refusal of a newer one, rollback and write order. Tests plant,
 * move or remove files with raw SQLite handles or the file system, then use objects() and save()
 * and compare records, log lines and what lies on disk. The database file is opened at first use,
 * not at construction, so a test can still plant one after the fixture has made its instance.
 * Moving an old file into the container happens at construction, so those tests build a new
 * instance.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <SQLiteCpp/Database.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "DB/DBFactory.h"
#include "DB/SettingsRecords.h"
#include "DB/UserRecords.h"
#include "DB/Storages/AutoConnectConfigStorage.h"
#include "DB/Storages/OrganizationSettingsRepository.h"
#include "DB/Storages/ServerBundlesStorage.h"
#include "DB/Storages/UsersStorage.h"
#include "QuenmarkLogger/Logger.h"
#include "QuenmarkLogger/ZarnLogProxy.h"
#include "StorageTestSupport.h"
#include "bundle/Bundle.h"
#include "defaults/UserDefaults.h"

namespace orbis {
namespace {

using testing::DatabaseTest;

// Masks off the file type and keeps the permission bits together with setuid, setgid and sticky: a
// regular file's 0100600 becomes 0600. If stat fails, the test is marked failed but goes on, with
// the zeroed struct giving 0.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// An unreadable file becomes the text "<missing>", so a comparison with the expected bytes fails
// with a readable message.
std::string fileBytes(const std::filesystem::path& path) {
    return platform::paths::readFile(path).value_or("<missing>");
}

// Runs one transaction per call. Addresses are not unique, so adding the same one twice gives two
// rows; a failed save marks the test failed without stopping it.
void addServer(LocalDatabase& db, const std::string& address) {
    EXPECT_TRUE(db.save([&](DatabaseConnection* c) { c->add(RLMSablegateDNSServer{address}); }));
}

TEST_F(DatabaseTest, FirstLaunchMakesPrivateFolderAndFileAtVersion11) {
    EXPECT_EQ(database->realmConfig().file, databaseFile());
    EXPECT_EQ(database->realmConfig().schemaVersion, 11);
    EXPECT_EQ(modeOf(dataFolder()), 0700u);
    EXPECT_FALSE(std::filesystem::exists(databaseFile()));  // nothing opened yet

    // A read is enough to count as first use: it creates the file and its tables although there is
    // nothing to return.
    EXPECT_TRUE(database->objects<RLMServerBundle>().empty());
    EXPECT_EQ(modeOf(databaseFile()), 0600u);
    addServer(*database, "10.0.0.1");
    // The write just before gives SQLite a reason to have journal files beside the database. Here
    // the mask 077 checks that group and others have no bits, whatever the owner's bits are.
    for (const auto& entry : std::filesystem::directory_iterator(dataFolder())) {
        EXPECT_EQ(modeOf(entry.path()) & 077, 0u) << entry.path();  // journal files too
    }
    // A separate plain SQLite handle reads the version, which proves that 11 is stored in the file
    // and not just held in the configuration.
    SQLite::Database raw(databaseFile().string());
    EXPECT_EQ(raw.execAndGet("PRAGMA user_version").getInt(), 11);
    EXPECT_EQ(log.count("[Realm]"), 0u);
}

TEST_F(DatabaseTest, ADamagedFileIsSetAsideAndAFreshDatabaseTakesItsPlace) {
    // Two pages' worth of one repeated byte has no SQLite header, so SQLite refuses it as not
    // being a database.
    const std::string damaged(8192, '\x5a');
    ASSERT_TRUE(platform::paths::writeFileAtomically(databaseFile(), damaged, 0600));

    // The first use finds it damaged: it is kept under a dated name and the use goes on afresh.
    EXPECT_TRUE(database->objects<RLMSablegateDNSServer>().empty());
    EXPECT_EQ(database->freshStarts(), 1u);
    addServer(*database, "10.0.0.1");
    EXPECT_EQ(database->objects<RLMSablegateDNSServer>().size(), 1u);
    // Still 1 after a write and another read: the replacement file is in normal use and was not
    // set aside in its turn.
    EXPECT_EQ(database->freshStarts(), 1u);

    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(dataFolder())) {
        // rfind with position 0 can match at the start alone, which makes it a prefix test.
        if (entry.path().filename().string().rfind("default.realm.corrupt-", 0) == 0) aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    // What follows the prefix is read as seconds since the epoch. The accepted range is the last
    // hour up to now, so a stamp in milliseconds or in local time ahead of UTC would fail.
    const auto stamp = std::stoll(aside[0].filename().string().substr(std::string("default.realm.corrupt-").size()));
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LE(stamp, now);
    EXPECT_GT(stamp, now - 3600);
    // The damaged file has to survive byte for byte, since it is all that is left of the earlier
    // data.
    EXPECT_EQ(fileBytes(aside[0]), damaged);
    EXPECT_EQ(modeOf(databaseFile()), 0600u);
    EXPECT_EQ(log.count("[Realm] The database file is damaged"), 1u);
    EXPECT_EQ(log.count("kept as " + aside[0].string()), 1u);

    // A write that is the first to find it does the same, and the file set aside before stays.
    // The file is damaged while no instance has it open (an open one keeps its connections).
    database.reset();
    // The count of fresh starts belongs to the instance, so this one reports 1 for its own
    // recovery although the folder has by then seen two.
    LocalDatabase other;
    ASSERT_TRUE(platform::paths::writeFileAtomically(databaseFile(), damaged, 0600));
    addServer(other, "10.0.0.2");
    EXPECT_EQ(other.freshStarts(), 1u);
    EXPECT_EQ(other.objects<RLMSablegateDNSServer>().size(), 1u);
    // Counts main files and skips their "-wal" companions, so one recovery adds one. Both
    // recoveries can fall within the same second, so expecting 2 also demands that the second name
    // does not overwrite the first.
    std::size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dataFolder())) {
        if (entry.path().filename().string().rfind("default.realm.corrupt-", 0) == 0 &&
            entry.path().string().find("-wal") == std::string::npos)
            ++kept;
    }
    EXPECT_EQ(kept, 2u);
}

// Connections are kept between uses, yet the file at the path is the one every read and write
// uses: one moved away (with its log, as a damaged file is) and another put in its place, or one
// removed.
TEST_F(DatabaseTest, KeptConnectionsFollowTheFileAtThePath) {
    addServer(*database, "first");
    // With a write and a read both done, the connections kept for later use belong to the file
    // that is about to be moved.
    ASSERT_EQ(database->objects<RLMSablegateDNSServer>().size(), 1u);

    const auto moved = dataFolder() / "moved.realm";
    // Committed rows may still sit in the "-wal" file, so it has to travel with its database; left
    // behind, it would lie beside the new file. rename throws when its source is missing, so this
    // step also relies on all three files existing while the database is open.
    for (const std::string suffix : {"", "-wal", "-shm"}) {
        std::filesystem::rename(databaseFile().string() + suffix, moved.string() + suffix);
    }
    // Built under another name and closed at the end of the scope, then renamed, so that the
    // database meets a finished file at its path.
    const auto made = dataFolder() / "made.realm";
    {
        SQLite::Database other(made.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        other.exec("CREATE TABLE RLMSablegateDNSServer(_row INTEGER PRIMARY KEY, "
                   "ipAddress TEXT NOT NULL DEFAULT '')");
        other.exec("INSERT INTO RLMSablegateDNSServer(ipAddress) VALUES ('second')");
        // Version 10 means that the next use must not just notice the new file but also bring its
        // schema up to date.
        other.exec("PRAGMA user_version = 10");
    }
    std::filesystem::rename(made, databaseFile());

    auto servers = database->objects<RLMSablegateDNSServer>();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].ipAddress, "second");
    // Reads and writes must both have switched: "second" and "third" make 2 rows here, while the
    // moved file still holds its one.
    addServer(*database, "third");
    EXPECT_EQ(database->objects<RLMSablegateDNSServer>().size(), 2u);
    {
        SQLite::Database first(moved.string());
        // group_concat joins rows with commas, so a write that had reached the moved file would
        // show as "first,third".
        EXPECT_EQ(first.execAndGet("SELECT group_concat(ipAddress) FROM RLMSablegateDNSServer").getString(),
                  "first");
    }

    // Unlike rename, remove returns false for a missing file instead of throwing, so it does not
    // matter which companions exist at this moment.
    for (const std::string suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(databaseFile().string() + suffix);
    }
    EXPECT_TRUE(database->objects<RLMSablegateDNSServer>().empty());
    addServer(*database, "fourth");
    servers = database->objects<RLMSablegateDNSServer>();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].ipAddress, "fourth");
}

TEST_F(DatabaseTest, OldFileIsMovedIntoTheContainer) {
    addServer(*database, "10.0.0.1");
    // Closing the last connection lets SQLite fold its log into the main file. That is why the
    // main file can be moved by itself in the next step and still carry the record.
    database.reset();
    const auto oldFile = home.path() / ".local/share/default.realm";
    std::filesystem::rename(databaseFile(), oldFile);
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(databaseFile().string() + suffix);

    // The constructor does the moving: the old path is checked before anything has been read
    // through the new instance.
    database = std::make_unique<LocalDatabase>();
    EXPECT_FALSE(std::filesystem::exists(oldFile));
    auto servers = database->objects<RLMSablegateDNSServer>();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].ipAddress, "10.0.0.1");
}

TEST_F(DatabaseTest, OldFileNeverReplacesTheContainersFile) {
    addServer(*database, "container");
    const auto oldFile = home.path() / ".local/share/default.realm";
    // The content need not be a database, because the file is expected to stay where it is and not
    // be opened.
    std::ofstream(oldFile) << "old";
    // Each of the two starts tries the move and logs its refusal, hence the count of 2. The
    // fixture's own instance was made before the old file existed and adds no line.
    for (int start = 0; start < 2; ++start) database = std::make_unique<LocalDatabase>();
    EXPECT_EQ(log.count("[Realm] Can't move default.realm file File exists"), 2u);
    EXPECT_EQ(fileBytes(oldFile), "old");
    ASSERT_EQ(database->objects<RLMSablegateDNSServer>().size(), 1u);
}

// A file of a newer version is not damaged: it is left for the version that can read it (a
// damaged one is set aside, below).
TEST_F(DatabaseTest, UnreadableFilesAreSurvivedAndKept) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
        const char* description;
    };
    const Case cases[] = {
        {"newer schema",
         [](const auto& f) {
             // A file without tables whose version is one above the supported 11.
             SQLite::Database raw(f.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
             raw.exec("PRAGMA user_version = 12");
         },
         "schema version 12 is newer than 11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A watch made inside the loop sees this case's lines alone.
        testing::LogWatch watch;
        std::filesystem::remove(databaseFile());
        c.damage(databaseFile());
        // Taken after the raw handle has closed, as the reference for the check that nothing below
        // alters the file.
        const std::string before = fileBytes(databaseFile());

        // Reads from a file that cannot be opened fall back to an empty list, null, false or a
        // default configuration, so callers need no error path of their own.
        EXPECT_TRUE(database->objects<RLMServerBundle>().empty());
        EXPECT_EQ(ServerBundlesStorage(*database).bundle(1), nullptr);
        // The storage is a temporary that lives until the whole expression ends, long enough for
        // the repository's call to use it.
        EXPECT_FALSE(OrganizationSettingsRepository(*std::make_unique<OrganizationSettingsStorage>(*database))
                         .forceWardMode());
        EXPECT_EQ(AutoConnectConfigStorage(*database).config(), AutoConnectConfig{});
        EXPECT_FALSE(database->save([](DatabaseConnection* c) { c->add(RLMSablegateDNSServer{"1.1.1.1"}); }));

        const std::string text = watch.text();
        // The same cause is logged with two endings, one from the failed save and one from the
        // failed reads, and both have to appear.
        EXPECT_NE(text.find(std::string("[Realm] Encountered an error (") + c.description + ") in write transaction"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(std::string("[Realm] Encountered an error (") + c.description + ") while reading"),
                  std::string::npos);
        EXPECT_EQ(fileBytes(databaseFile()), before);
    }
}

TEST_F(DatabaseTest, AnOlderSchemaIsUpgradedWithoutRewritingRecords) {
    {
        // The file is made before the fixture's database is first used, so that first use finds
        // version 10 with a single table.
        SQLite::Database raw(databaseFile().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        raw.exec("CREATE TABLE RLMSablegateDNSServer(_row INTEGER PRIMARY KEY, ipAddress TEXT NOT NULL DEFAULT '')");
        raw.exec("INSERT INTO RLMSablegateDNSServer(ipAddress) VALUES ('10.9.9.9')");
        raw.exec("PRAGMA user_version = 10");
    }
    auto servers = database->objects<RLMSablegateDNSServer>();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].ipAddress, "10.9.9.9");
    EXPECT_TRUE(database->objects<RLMServerBundle>().empty());  // the tables it lacked exist now
    SQLite::Database raw(databaseFile().string());
    EXPECT_EQ(raw.execAndGet("PRAGMA user_version").getInt(), 11);
}

TEST_F(DatabaseTest, FailedTransactionKeepsThePreviousStateAndReportsFailure) {
    addServer(*database, "kept");
    // The block removes the old row and adds others before it fails, so a rollback has to undo a
    // deletion as well as insertions.
    const bool committed = database->save([](DatabaseConnection* c) {
        c->removeAll<RLMSablegateDNSServer>();
        c->add(RLMSablegateDNSServer{"lost"});
        RLMUser user;
        user.identifier = "same";
        c->add(user);
        c->add(user);  // a second record with the same primary key fails the transaction
    });
    EXPECT_FALSE(committed);
    // SQLite's own message is logged, and it names the table, RLMInternalUser, which differs from
    // the record type RLMUser.
    EXPECT_EQ(log.count("[Realm] Encountered an error (UNIQUE constraint failed: RLMInternalUser.identifier) in "
                        "write transaction"),
              1u);
    auto servers = database->objects<RLMSablegateDNSServer>();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].ipAddress, "kept");
    // The first add of the user had succeeded within the transaction and must be gone as well.
    EXPECT_TRUE(database->objects<RLMUser>().empty());
}

TEST_F(DatabaseTest, WritesRunOneAfterAnotherOnTheDatabaseQueue) {
    std::mutex mutex;
    std::vector<std::string> events;
    auto writer = [&](const std::string& who) {
        for (int i = 0; i < 20; ++i) {
            database->save([&](DatabaseConnection* c) {
                {
                    // The lock covers the push and is released before add(). Held over the whole
                    // block, it would itself keep the writers apart and hide an overlap.
                    std::lock_guard lock(mutex);
                    events.push_back("begin " + who + " on " + platform::DispatchQueue::currentLabel());
                }
                c->add(RLMSablegateDNSServer{who});
                std::lock_guard lock(mutex);
                events.push_back("end " + who);
            });
        }
    };
    std::thread other(writer, "other");
    writer("main");
    other.join();
    // 2 writers, 20 transactions, 2 events in each: 80.
    ASSERT_EQ(events.size(), 80u);
    for (std::size_t i = 0; i < events.size(); i += 2) {
        // Dropping the four characters of "end " leaves the writer's name, so "end main" gives
        // "main" and the event before it must be "begin main on Database". Another writer's event
        // between the two would break the pair.
        const std::string who = events[i + 1].substr(4);
        EXPECT_EQ(events[i], "begin " + who + " on Database");
    }
    EXPECT_EQ(database->objects<RLMSablegateDNSServer>().size(), 40u);
}

TEST_F(DatabaseTest, TheFactoryMakesOneInstance) {
    EXPECT_EQ(&DBFactory::localDatabase(), &DBFactory::localDatabase());
}

// Whatever the umask the application starts under, what it keeps is the member's alone: every
// folder of its data, settings and log places is 0700 and every file in them 0600.
TEST(DataPlaces, UnderUmaskZeroEveryFolderIsPrivateAndEveryFilePrivate) {
    // With umask 0 the system strips no bits, so the modes found are the ones the code asked for.
    // The destructor restores the old mask even when an ASSERT leaves the test early.
    struct UmaskZero {
        mode_t saved = ::umask(0);
        ~UmaskZero() { ::umask(saved); }
    } umaskZero;
    {
        // Declared before its users and therefore destroyed after them, so the database, defaults
        // and logger are gone before the home is.
        platform::testing::TemporaryHome home;
        LocalDatabase database;
        addServer(database, "10.1.2.3");
        platform::UserDefaults defaults(platform::UserDefaults::standardPath());
        ASSERT_TRUE(defaults.set("key", "value"));
        ASSERT_TRUE(defaults.flush());
        auto proxy = std::make_shared<QuenmarkLogger::ZarnLogProxy>(
            std::make_shared<const QuenmarkLogger::ZarnLogFileManager>(platform::Bundle::main()),
            QuenmarkLogger::ZarnLoggerFactory());
        QuenmarkLogger::Logger logger(platform::Bundle::main(), proxy);
        logger.error("a line");
        // Flushed before the folders are walked, so that the log file is there to be checked.
        ASSERT_TRUE(proxy->flush());

        const std::filesystem::path places[] = {home.path() / ".local/share/com.talvion.macos.orbis",
                                                home.path() / ".config/com.talvion.macos.orbis",
                                                home.path() / ".cache/com.talvion.macos.orbis"};
        std::size_t files = 0;
        for (const auto& place : places) {
            SCOPED_TRACE(place.string());
            // Has to be an ASSERT: the recursive iterator below throws on a folder that does not
            // exist.
            ASSERT_TRUE(std::filesystem::is_directory(place));
            EXPECT_EQ(modeOf(place), 0700u);
            for (const auto& entry : std::filesystem::recursive_directory_iterator(place)) {
                if (entry.is_directory()) {
                    EXPECT_EQ(modeOf(entry.path()), 0700u) << entry.path();
                } else {
                    ++files;
                    EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
                }
            }
        }
        // Keeps the walk from passing merely because the folders were empty.
        EXPECT_GE(files, 3u);  // the database, the defaults, the log file at least
    }
}

}  // namespace
}  // namespace orbis
