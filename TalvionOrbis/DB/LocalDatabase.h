#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include "DB/Database.h"
#include "DB/StatementCache.h"
#include "dispatch/DispatchQueue.h"

namespace SQLite {
class Database;
}

namespace orbis {

// The one handle on the local database: an SQLite file "default.realm" in
// <application support>/<bundle identifier>/ (folder 0700, file 0600), schema version 11.
// Connections are opened on first use and kept, with their page caches: one for writes, which
// run one at a time on the serial queue "Database", and a few for reads, which run on the
// caller's thread, each read taking an idle one (or opening another). A kept connection is
// dropped when its use fails, when a damaged file was set aside since it opened, or when the path
// no longer names the file it opened (the file was moved or replaced). A file that cannot be
// opened never stops the process: reads see no records and writes fail (both logged), and the
// file is left as it is. A file that SQLite finds damaged is set aside and the read or write runs
// once more on a fresh, empty file (freshStarts() counts them).
class LocalDatabase final : public Database {
public:
    struct Configuration {
        std::filesystem::path file;
        int schemaVersion = 0;
    };

    static constexpr const char* kFileName = "default.realm";

    // Creates the container folder and moves an old file into it; opens nothing.
    LocalDatabase();
    ~LocalDatabase() override;

    bool save(const WriteBlock& block) override;
    // Runs the block with foreign-key actions off, then checks every foreign key before committing.
    bool saveReplacing(const WriteBlock& block) override;
    bool read(const ReadBlock& block) const override;
    std::uint64_t freshStarts() const override { return freshStarts_; }

    const Configuration& realmConfig() const { return realmConfig_; }
    const std::filesystem::path& containerPath() const { return containerPath_; }
    const std::string& bundle() const { return bundle_; }

private:
    // An open connection, its kept statements and what it was opened on. The statements are
    // finalised before the connection closes: destroyed first (declared after it), and released
    // first when another connection takes its place.
    struct Connection {
        Connection() = default;
        Connection(Connection&&) = default;
        Connection& operator=(Connection&& other) noexcept {
            statements.reset();
            db = std::move(other.db);
            statements = std::move(other.statements);
            freshStarts = other.freshStarts;
            device = other.device;
            inode = other.inode;
            return *this;
        }

        std::unique_ptr<SQLite::Database> db;
        std::unique_ptr<sql::StatementCache> statements;
        std::uint64_t freshStarts = 0;  // freshStarts() when it was opened
        dev_t device = 0;
        ino_t inode = 0;
    };

    // Opens the file (created 0600 and given the schema when missing) with foreign keys enforced;
    // `cacheKiB` sizes the page cache (0: SQLite's default).
    Connection open(int cacheKiB) const;
    // Whether a kept connection still serves the file at the path.
    bool current(const Connection& connection) const;
    bool write(const WriteBlock& block, bool ownersChecked);
    // A file SQLite reports as damaged (not a database, or corrupt) is moved aside as
    // "<name>.corrupt-<unix time>" (its write-ahead log with it), logged, and the next open makes
    // a fresh one, as the settings file does; `seen` is freshStarts() when the failing use began,
    // so that one damaged file is set aside once however many uses found it.
    void setAside(std::uint64_t seen, const std::string& reason) const;

    std::string dbFileName_ = kFileName;
    std::string bundle_;
    std::filesystem::path containerPath_;
    Configuration realmConfig_;
    std::unique_ptr<platform::SerialQueue> serialQueue_;
    Connection writer_;  // used on serialQueue_ only
    mutable std::mutex readersMutex_;
    mutable std::vector<Connection> idleReaders_;
    mutable std::mutex asideMutex_;
    mutable std::atomic<std::uint64_t> freshStarts_{0};
};

}  // namespace orbis
