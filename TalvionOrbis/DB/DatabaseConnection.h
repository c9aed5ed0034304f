#pragma once

#include <vector>

#include "DB/RecordTable.h"  // names SQLite::Database; files that run statements include SQLiteCpp

namespace orbis {

// An open database inside one write transaction (or a read), handed to a block for its duration
// only. Deleting a record deletes the records it owns (its lists and links), never records that
// others own.
class DatabaseConnection {
public:
    explicit DatabaseConnection(SQLite::Database& db) : db_(db) {}
    DatabaseConnection(const DatabaseConnection&) = delete;
    DatabaseConnection& operator=(const DatabaseConnection&) = delete;

    template <typename Record>
    std::vector<Record> objects() {
        return RecordTable<Record>::all(db_);
    }
    template <typename Record>
    void add(const Record& record) {
        RecordTable<Record>::add(db_, record);
    }
    template <typename Record>
    void addOrUpdate(const Record& record) {
        RecordTable<Record>::addOrUpdate(db_, record);
    }
    template <typename Record>
    void remove(const Record& record) {
        RecordTable<Record>::remove(db_, record);
    }
    template <typename Record>
    void removeAll() {
        RecordTable<Record>::removeAll(db_);
    }

    SQLite::Database& sqlite() { return db_; }

private:
    SQLite::Database& db_;
};

}  // namespace orbis
