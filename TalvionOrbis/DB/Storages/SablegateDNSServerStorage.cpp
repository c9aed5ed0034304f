#include "DB/Storages/SablegateDNSServerStorage.h"

#include "DB/SettingsRecords.h"

namespace orbis {

std::vector<SablegateDNSServer> SablegateDNSServerStorage::servers() const {
    std::vector<SablegateDNSServer> servers;
    for (auto& record : database_.objects<RLMSablegateDNSServer>()) servers.push_back({std::move(record.ipAddress)});
    return servers;
}

void SablegateDNSServerStorage::save(const std::optional<std::vector<SablegateDNSServer>>& servers,
                                     DatabaseConnection* connection) {
    if (connection == nullptr) return;
    connection->removeAll<RLMSablegateDNSServer>();
    if (!servers) return;
    for (const auto& server : *servers) connection->add(RLMSablegateDNSServer{server.ipAddress});
}

}  // namespace orbis
