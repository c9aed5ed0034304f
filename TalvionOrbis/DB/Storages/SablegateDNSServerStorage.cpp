/*
 * Stores the list of DNS servers as one record per address and reads it back as models. A save
 * swaps the whole list.
 */
#include "DB/Storages/SablegateDNSServerStorage.h"

#include "DB/SettingsRecords.h"
#include "DB/Storages/ReplaceAll.h"

namespace orbis {

std::vector<SablegateDNSServer> SablegateDNSServerStorage::servers() const {
    std::vector<SablegateDNSServer> servers;
    for (auto& record : database_.objects<RLMSablegateDNSServer>()) servers.push_back({std::move(record.ipAddress)});
    return servers;
}

void SablegateDNSServerStorage::save(const std::optional<std::vector<SablegateDNSServer>>& servers,
                                     DatabaseConnection* connection) {
    // An absent list and an empty one end alike, with no servers stored.
    storage::replaceAll<RLMSablegateDNSServer>(connection, servers, [](const SablegateDNSServer& server) {
        return std::optional(RLMSablegateDNSServer{server.ipAddress});
    });
}

}  // namespace orbis
