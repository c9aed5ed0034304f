/*
 * Keeps the database behind a static pointer, so no destructor runs for it at exit.
 */
#include "DB/DBFactory.h"

namespace orbis {

LocalDatabase& DBFactory::localDatabase() {
    static LocalDatabase* database = new LocalDatabase();
    return *database;
}

}  // namespace orbis
