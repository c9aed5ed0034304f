/*
 * Converts service subscriptions between the backend's models and database records, and finds the
 * VPN subscription among them. The repository keeps no list of its own: vpnService() has the
 * storage read the table on each call, so it sees the latest save.
 */
#include "DB/Storages/UserServicesStorage.h"

#include "DB/Storages/ReplaceAll.h"
#include "DB/UserRecords.h"

namespace orbis {

std::vector<std::shared_ptr<BackendClientKit::UserService>> UserServicesStorage::services() const {
    std::vector<std::shared_ptr<BackendClientKit::UserService>> services;
    for (const auto& record : database_.objects<RLMUserService>()) {
        std::shared_ptr<BackendClientKit::Service> service;
        if (record.service) {
            service = std::make_shared<BackendClientKit::Service>(record.service->id, std::nullopt, record.service->name,
                                                                  record.service->identifier);
        }
        services.push_back(std::make_shared<BackendClientKit::UserService>(record.id, record.expiresAt,
                                                                           record.ignoreExpiresAt, std::move(service)));
    }
    return services;
}

void UserServicesStorage::save(const std::optional<std::vector<std::shared_ptr<BackendClientKit::UserService>>>& services,
                               DatabaseConnection* connection) {
    using Model = std::shared_ptr<BackendClientKit::UserService>;
    storage::replaceAll<RLMUserService>(connection, services, [](const Model& model) -> std::optional<RLMUserService> {
        // A null entry yields no record, so the fields below can be read without further checks.
        if (!model) return std::nullopt;
        RLMUserService record;
        // An absent id is stored as 0 and an absent ignoreExpiresAt as false; after reading back
        // they look the same as a real 0 or false.
        record.id = model->id.value_or(0);
        record.expiresAt = model->expiresAt;
        record.ignoreExpiresAt = model->ignoreExpiresAt.value_or(false);
        if (model->service) {
            record.service = RLMService{model->service->id.value_or(0), model->service->name, model->service->identifier};
        }
        return record;
    });
}

void UserServicesStorage::deleteAll(DatabaseConnection* connection) {
    storage::deleteAll<RLMUserService>(connection);
}

std::shared_ptr<BackendClientKit::UserService> UserServicesRepository::vpnService() const {
    for (auto& service : storage_.services()) {
        // Subscriptions may lack a service, hence the first test. An absent identifier compares
        // unequal to the text, so such a service is passed over.
        if (service->service && service->service->identifier == kVpnServiceIdentifier) return service;
    }
    return nullptr;
}

}  // namespace orbis
