#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "Core/DataUpdateManagers/DataUpdateManager.h"
#include "DB/Database.h"
#include "Shared/API/RequestOperations.h"
#include "Shared/Promise.h"

namespace orbis {

// What one fetch gives: the validity the answer carries (seconds since 1970, none without a
// readable "Expires") and the decoded data (none for an answer without a body).
template <typename Data>
struct DataUpdateResult {
    std::optional<double> validity;
    std::optional<Data> data;

    static DataUpdateResult fromResponse(const ResponsePtr<Data>& response) {
        if (!response) return {};
        return {DataUpdateManager::expirationSeconds(response.get()), response->data};
    }
};

// A data-update manager for a list of `Data` kept by `Storage` (whose static
// save(const std::optional<Data>&, DatabaseConnection*) replaces every stored row; none leaves none).
// Hooks: fetchData() sends the request. The answer is written on the manager's queue, in one
// database write that replaces the stored rows (empties them when nobody may update any more: the
// member signed out meanwhile) and writes nothing once the session has moved on; the main queue
// only hears how it went.
template <typename Data, typename Storage>
class TypedDataUpdateManager : public DataUpdateManager {
  public:
    using Result = DataUpdateResult<Data>;

    Storage& storage() const { return storage_; }

  protected:
    TypedDataUpdateManager(Identifier identifier, API& api, Storage& storage, Database& database,
                           Environment environment)
        : DataUpdateManager(identifier, api, std::move(environment)), storage_(storage), database_(database) {}

    virtual Promise<Result> fetchData() = 0;

    // Replaces the stored rows in one write, the cheaper way when the storage keeps what its
    // records own by itself; true when it committed.
    bool replaceRows(const std::optional<Data>& data) { return replaceRows(database_, data, {}); }

    // The same on any thread; with `stillCurrent`, the transaction asks it first and writes nothing
    // (and commits) when it says no.
    static bool replaceRows(Database& database, const std::optional<Data>& data,
                            const std::function<bool()>& stillCurrent) {
        const auto block = [&](DatabaseConnection* connection) {
            if (stillCurrent && !stillCurrent()) return;
            Storage::save(data, connection);
        };
        if constexpr (requires { requires Storage::kKeepsOwnedRowsItself; }) {
            return database.saveReplacing(block);
        } else {
            return database.save(block);
        }
    }

    Database& database() const { return database_; }

  private:
    void beginFetch() final {
        fetchData().done(
            [weak = lifetime(), this, session = session()](const Result& result) {
                if (weak.expired() || answerIsStale(session)) return;
                if (!result.data) {
                    fetchFailed("an answer without data");
                    return;
                }
                // Decided here, on the main queue, where the member's state lives.
                auto rows = canUpdate() ? result.data : std::nullopt;
                auto write = [&db = database_, rows = std::move(rows), current = sessionCheck(session)] {
                    return replaceRows(db, rows, current);
                };
                storeThenSucceed(session, result.validity, std::move(write));
            },
            [weak = lifetime(), this, session = session()](const ErrorPtr& error) {
                if (weak.expired() || answerIsStale(session)) return;
                fetchFailed(error ? error->what() : "unknown error");
            });
    }

    Storage& storage_;
    Database& database_;
};

}  // namespace orbis
