#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "DB/Database.h"
#include "dispatch/DispatchQueue.h"

namespace SQLite {
class Database;
}

namespace orbis {

// The one handle on the local database: an SQLite file "default.realm" in
// <application support>/<bundle identifier>/ (folder 0700, file 0600), schema version 11.
// No handle is kept open: each read and each write opens the file again. Writes run one at a
// time on the serial queue "Database"; reads run on the caller's thread. A file that cannot be
// opened never stops the process: reads see no records and writes fail (both logged), and the
// file is left as it is.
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

    const Configuration& realmConfig() const { return realmConfig_; }
    const std::filesystem::path& containerPath() const { return containerPath_; }
    const std::string& bundle() const { return bundle_; }

private:
    // Foreign keys are enforced (owned rows deleted with their owner) unless `ownersChecked` is
    // false; it can only be chosen before a transaction begins.
    std::unique_ptr<SQLite::Database> open(bool ownersChecked = true) const;
    bool write(const WriteBlock& block, bool ownersChecked);

    std::string dbFileName_ = kFileName;
    std::string bundle_;
    std::filesystem::path containerPath_;
    Configuration realmConfig_;
    std::unique_ptr<platform::SerialQueue> serialQueue_;
};

}  // namespace orbis
