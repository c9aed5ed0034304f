#include "DB/LocalDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "DB/RealmFileManager.h"
#include "DB/Schema.h"
#include "Helpers/Helper.h"
#include "Logger/AppLogger.h"
#include "bundle/Bundle.h"
#include "paths/StandardPaths.h"

namespace orbis {
namespace {

constexpr int kBusyTimeoutMs = 10000;
// The write-ahead log is cut back to this size when it restarts and emptied when the last
// connection closes.
constexpr int kLogSizeLimit = 64 * 1024 * 1024;

// The main bundle's identifier; the application's own when the main bundle has none.
std::string bundleIdentifier() {
    if (auto id = platform::Bundle::main().identifier(); id && !id->empty()) return *id;
    return Helper::kBundleIdentifier;
}

// Creates a missing file with mode 0600 before SQLite opens it, so that SQLite's journal files,
// which take the database file's mode, are private too.
void createPrivateFile(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::runtime_error("unable to open database file: " + std::string(std::strerror(errno)));
    ::close(fd);
}

// SQLite counts every allocation under one process-wide lock unless told not to, and nothing here
// reads the counts; the lock shows in every large read and write. It can only be said before the
// library's first use in the process, so a later call changes nothing.
void configureSQLite() {
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

// SQLite's word for a file that is not (or no longer) a database it can use.
bool isDamage(const SQLite::Exception& e) {
    const int primary = e.getErrorCode() & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

}  // namespace

LocalDatabase::LocalDatabase() {
    configureSQLite();
    bundle_ = bundleIdentifier();
    serialQueue_ = std::make_unique<platform::SerialQueue>("Database");
    const auto applicationSupport = platform::paths::applicationSupportDirectory();
    containerPath_ = applicationSupport / bundle_;
    realmConfig_ = Configuration{containerPath_ / dbFileName_, schema::kVersion};

    RealmFileManager fileManager(applicationSupport, containerPath_, dbFileName_);
    fileManager.createAppContainerFolder();
    fileManager.checkIfDBIsInHomePath();
    // Files of earlier versions may have been created with the default umask.
    ::chmod(realmConfig_.file.c_str(), 0600);
}

LocalDatabase::~LocalDatabase() = default;

LocalDatabase::Connection LocalDatabase::open(int cacheKiB) const {
    if (!std::filesystem::exists(realmConfig_.file)) createPrivateFile(realmConfig_.file);
    Connection connection;
    connection.freshStarts = freshStarts_.load();
    // A connection serves one read or one write at a time on one thread, so SQLite's per-call
    // locking of the connection is pure cost (about a tenth of a large read).
    connection.db = std::make_unique<SQLite::Database>(
        realmConfig_.file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_NOMUTEX, kBusyTimeoutMs);
    auto& db = *connection.db;
    connection.statements = std::make_unique<sql::StatementCache>(db);
    // A connection kept open may outlive the file at its path (set aside as damaged, or replaced):
    // closing it must never delete the log or the index of whatever file the path names by then.
    // Its log is emptied instead, once the last connection has copied it into its own file.
    int persistLog = 1;
    sqlite3_file_control(db.getHandle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persistLog);
    db.exec("PRAGMA journal_size_limit = " + std::to_string(kLogSizeLimit));
    db.exec("PRAGMA foreign_keys = ON");
    // With write-ahead logging a commit survives a crash of the process; only a power loss may
    // lose the last commits, never corrupt the file.
    db.exec("PRAGMA synchronous = NORMAL");
    if (cacheKiB > 0) db.exec("PRAGMA cache_size = -" + std::to_string(cacheKiB));
    schema::ensure(db);
    struct stat st {};
    if (::stat(realmConfig_.file.c_str(), &st) == 0) {
        connection.device = st.st_dev;
        connection.inode = st.st_ino;
    }
    return connection;
}

bool LocalDatabase::current(const Connection& connection) const {
    if (!connection.db || connection.freshStarts != freshStarts_.load()) return false;
    struct stat st {};
    return ::stat(realmConfig_.file.c_str(), &st) == 0 && st.st_dev == connection.device &&
           st.st_ino == connection.inode;
}

bool LocalDatabase::save(const WriteBlock& block) { return write(block, true); }

bool LocalDatabase::saveReplacing(const WriteBlock& block) { return write(block, false); }

bool LocalDatabase::write(const WriteBlock& block, bool ownersChecked) {
    bool committed = false;
    serialQueue_->sync([&] {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto seen = freshStarts_.load();
            try {
                // Room for every page a catalogue refresh touches (SQLite's default is 2 MiB): with
                // less, pages are written out to the log and read back within the one transaction.
                // The cache only grows as pages are used.
                if (!current(writer_)) {
                    writer_ = Connection{};
                    writer_ = open(32768);
                }
                auto& db = *writer_.db;
                // Foreign-key actions can only be switched outside a transaction.
                db.exec(ownersChecked ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
                SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
                sql::StatementCache::Use statements(*writer_.statements);
                DatabaseConnection connection(db);
                if (block) block(&connection);
                if (!ownersChecked) schema::checkOwners(db);
                transaction.commit();
                committed = true;
                return;
            } catch (const SQLite::Exception& e) {
                writer_ = Connection{};
                if (attempt == 0 && isDamage(e)) {
                    setAside(seen, e.what());
                    continue;
                }
                LOG_ERROR("[Realm] Encountered an error (" + std::string(e.what()) + ") in write transaction");
                return;
            } catch (const std::exception& e) {
                writer_ = Connection{};
                LOG_ERROR("[Realm] Encountered an error (" + std::string(e.what()) + ") in write transaction");
                return;
            }
        }
    });
    return committed;
}

bool LocalDatabase::read(const ReadBlock& block) const {
    // Idle connections kept for later reads; more than this many reads at once open their own.
    constexpr std::size_t kIdleReaders = 4;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto seen = freshStarts_.load();
        try {
            Connection reader;
            {
                std::lock_guard lock(readersMutex_);
                if (!idleReaders_.empty()) {
                    reader = std::move(idleReaders_.back());
                    idleReaders_.pop_back();
                }
            }
            if (!current(reader)) reader = open(0);
            {
                // One snapshot for the whole read, even while a write commits on the queue.
                SQLite::Transaction transaction(*reader.db, SQLite::TransactionBehavior::DEFERRED);
                sql::StatementCache::Use statements(*reader.statements);
                DatabaseConnection connection(*reader.db);
                block(connection);
            }
            std::lock_guard lock(readersMutex_);
            if (idleReaders_.size() < kIdleReaders) idleReaders_.push_back(std::move(reader));
            return true;
        } catch (const SQLite::Exception& e) {
            if (attempt == 0 && isDamage(e)) {
                setAside(seen, e.what());
                continue;
            }
            LOG_ERROR("[Realm] Encountered an error (" + std::string(e.what()) + ") while reading");
            return false;
        } catch (const std::exception& e) {
            LOG_ERROR("[Realm] Encountered an error (" + std::string(e.what()) + ") while reading");
            return false;
        }
    }
    return false;
}

void LocalDatabase::setAside(std::uint64_t seen, const std::string& reason) const {
    std::lock_guard lock(asideMutex_);
    // Another use found the same file damaged and has set it aside already.
    if (freshStarts_ != seen) return;
    const auto stamp =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto& file = realmConfig_.file;
    auto aside = file;
    aside += ".corrupt-" + std::to_string(stamp);
    // A file set aside earlier in the same second is kept too.
    std::error_code ec;
    for (int n = 1; std::filesystem::exists(aside, ec) && n < 100; ++n) {
        aside = file;
        aside += ".corrupt-" + std::to_string(stamp) + "-" + std::to_string(n);
    }
    // Idle connections go before the file does; the writer and reads under way drop theirs on
    // their next use, as freshStarts() has moved on.
    {
        std::lock_guard readers(readersMutex_);
        idleReaders_.clear();
    }
    std::filesystem::rename(file, aside, ec);
    if (ec) {
        LOG_ERROR("[Realm] The database file is damaged (" + reason + ") and could not be set aside: " + ec.message());
        return;
    }
    // The write-ahead log belongs to the damaged file; the shared-memory index is rebuilt.
    auto log = file;
    log += "-wal";
    auto logAside = aside;
    logAside += "-wal";
    std::error_code ignored;
    if (std::filesystem::exists(log, ignored)) std::filesystem::rename(log, logAside, ignored);
    auto index = file;
    index += "-shm";
    std::filesystem::remove(index, ignored);
    ++freshStarts_;
    LOG_ERROR("[Realm] The database file is damaged (" + reason + "); it is kept as " + aside.string() +
              " and a fresh database is started");
}

}  // namespace orbis
