#pragma once

#include <optional>

#include "DB/DatabaseConnection.h"

namespace orbis::storage {

// The "replace all" write of a storage: deletes every record of the type (and what they own),
// then adds one new record per model, in order, made by `makeRecord` (which may give none to skip
// an empty model). An absent list leaves the type empty. No connection: nothing.
template <typename Record, typename List, typename MakeRecord>
void replaceAll(DatabaseConnection* connection, const std::optional<List>& models, MakeRecord&& makeRecord) {
    if (connection == nullptr) return;
    connection->removeAll<Record>();
    if (!models) return;
    for (const auto& model : *models) {
        std::optional<Record> record = makeRecord(model);
        if (record) connection->add(*record);
    }
}

// The "delete all" write of a storage.
template <typename Record>
void deleteAll(DatabaseConnection* connection) {
    if (connection != nullptr) connection->removeAll<Record>();
}

}  // namespace orbis::storage
