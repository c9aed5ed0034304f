#pragma once

#include <optional>
#include <vector>

#include "DB/Database.h"
#include "Shared/API/SablegateDNSServer.h"

namespace orbis {

class SablegateDNSServerStorage {
public:
    explicit SablegateDNSServerStorage(Database& database) : database_(database) {}
    virtual ~SablegateDNSServerStorage() = default;

    virtual std::vector<SablegateDNSServer> servers() const;
    // Replaces every stored server; none leaves none (that is how sign-out clears them).
    static void save(const std::optional<std::vector<SablegateDNSServer>>& servers, DatabaseConnection* connection);

private:
    Database& database_;
};

// Adds nothing to its storage: users read `storage().servers()` through it.
class SablegateDNSServersRepository {
public:
    explicit SablegateDNSServersRepository(SablegateDNSServerStorage& storage) : storage_(storage) {}
    SablegateDNSServerStorage& storage() const { return storage_; }

private:
    SablegateDNSServerStorage& storage_;
};

}  // namespace orbis
