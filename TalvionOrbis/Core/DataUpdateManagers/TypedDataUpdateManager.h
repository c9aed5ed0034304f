#pragma once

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
// Hooks: fetchData() sends the request; store() writes the answer in one database write, or empties
// the stored rows when nobody may update any more (the member signed out meanwhile).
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

    // True when the write committed.
    virtual bool store(const std::optional<Data>& data) { return replaceRows(canUpdate() ? data : std::nullopt); }

    // Replaces the stored rows in one write, the cheaper way when the storage keeps what its
    // records own by itself; true when it committed.
    bool replaceRows(const std::optional<Data>& data) {
        const auto block = [&](DatabaseConnection* connection) { Storage::save(data, connection); };
        if constexpr (requires { requires Storage::kKeepsOwnedRowsItself; }) {
            return database_.saveReplacing(block);
        } else {
            return database_.save(block);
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
                fetchSucceeded(result.validity, [&] { return store(result.data); });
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
