#pragma once

#include <vector>

namespace SQLite {
class Database;
}

namespace orbis {

// How one record class is kept in its tables. Each record class specialises it next to its
// definition. Every statement binds its values; no SQL is built from data.
//   all(db)          every record of the class, in stored order, with the records it links and lists
//   add(db, r)       stores r as a new record, with its linked and listed records
//   addOrUpdate      (classes with a primary key) replaces the record with the same key as a whole
//   remove(db, r)    deletes one record read before, and the records it owns
//   removeAll(db)    deletes every record of the class and the records they own
template <typename Record>
struct RecordTable;

}  // namespace orbis
