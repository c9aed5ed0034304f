#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "DB/DatabaseConnection.h"

namespace orbis {

// What storages hold their database as.
class Database {
public:
    // Gets the connection of the running write transaction; none means "do nothing".
    using WriteBlock = std::function<void(DatabaseConnection*)>;
    using ReadBlock = std::function<void(DatabaseConnection&)>;

    virtual ~Database() = default;

    // Runs `block` in one write transaction, serialised with every other write, and returns when it
    // has been committed (true) or has failed and been rolled back (false, logged). A block that
    // throws fails its transaction. The block must not call save() itself.
    virtual bool save(const WriteBlock& block) = 0;

    // save() for a block that replaces whole tables and keeps what records own in step by its own
    // statements: it deletes owned rows with their owners and adds owners before what they own.
    // The database runs no per-row cascade for it (far cheaper for thousands of rows) and checks
    // before committing that no row points to a missing owner; one that does fails the write. A
    // database without a cheaper way runs it as save().
    virtual bool saveReplacing(const WriteBlock& block) { return save(block); }

    // Runs `block` over the database on the caller's thread; false (logged) when the database
    // cannot be opened or read. A read sees every write whose save() returned before it began.
    virtual bool read(const ReadBlock& block) const = 0;

    // How many damaged files were set aside for a fresh, empty database since this object was
    // made: whatever was stored before is gone and has to be fetched again.
    virtual std::uint64_t freshStarts() const { return 0; }

    // Every record of a class, in stored order; empty when there are none or the database cannot
    // be read.
    template <typename Record>
    std::vector<Record> objects() const {
        std::vector<Record> records;
        if (!read([&](DatabaseConnection& connection) { records = connection.objects<Record>(); })) records.clear();
        return records;
    }
};

}  // namespace orbis
