#pragma once

#include "DB/LocalDatabase.h"

namespace orbis {

class DBFactory {
public:
    DBFactory() = delete;
    // The local database of the process: made on first use (safely from any thread), never released.
    static LocalDatabase& localDatabase();
};

}  // namespace orbis
