#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../storage/StorageTestSupport.h"
#include "Core/AppSettings.h"
#include "Core/AppStateManager.h"
#include "Core/NotificationNames.h"
#include "DB/Storages/AutoConnectConfigStorage.h"
#include "DB/Storages/ServerBundlesStorage.h"
#include "DB/Storages/UserServicesStorage.h"
#include "DB/Storages/UsersStorage.h"
#include "Main/GatewaysDataProvider.h"
#include "VPN/ConnectionHelperProtocol.h"
#include "testing/ManualScheduler.h"

namespace orbis {
// Readable failures: the description, the stored form and the server address.
inline void PrintTo(const AppState& state, std::ostream* os) {
    *os << state.description() << " " << state.dictionary().dump() << " " << state.serverIp().value_or("-");
}
}  // namespace orbis

namespace orbis::testing {

inline std::shared_ptr<BackendClientKit::ServerBundle> gateway(std::optional<std::int64_t> id,
                                                               std::optional<std::string> identifier) {
    return std::make_shared<BackendClientKit::ServerBundle>(id, identifier, identifier, "gateway", std::nullopt,
                                                            std::nullopt);
}

inline std::string idText(const AppState::Bundle& bundle) {
    return bundle ? (bundle->id ? std::to_string(*bundle->id) : "no-id") : "none";
}

// Stands in for the VPN layer's connection helper: a status the test sets, and every call, in
// order, in a list the test shares with its other recorders.
class RecordingConnectionHelper final : public ConnectionHelperProtocol {
public:
    explicit RecordingConnectionHelper(std::vector<std::string>& events) : events_(events) {}

    VPNStatus status() const override { return current; }
    void connect(std::shared_ptr<BackendClientKit::ServerBundle> bundle, bool shouldWaitForBeingOnline) override {
        events_.push_back("connect " + idText(bundle) + (shouldWaitForBeingOnline ? " waiting" : " at once") +
                          (manager && !manager->canLogLastAppState() ? " while storing is off" : ""));
    }
    void reconnectIfDisconnectionIsUnexpected(std::shared_ptr<BackendClientKit::ServerBundle> bundle) override {
        events_.push_back("reconnect rule " + idText(bundle));
    }
    void disconnect() override { events_.push_back("disconnect"); }

    VPNStatus current;
    const AppStateManager* manager = nullptr;

private:
    std::vector<std::string>& events_;
};

// The manager's world over a real database in a throwaway home: stored gateways (12 "de-fra",
// 13 "us-nyc"), the member's services, auto-connect settings, defaults, a private notification
// centre and a clock the test moves.
class AppStateFixture : public DatabaseTest {
protected:
    AppStateFixture() : defaults(home.path() / "defaults.json"), settings(defaults, center) {
        save([](DatabaseConnection* c) {
            ServerBundlesStorage::save(ServerBundlesStorage::Bundles{gateway(12, "de-fra"), gateway(13, "us-nyc")}, c);
        });
        setVpnService(std::nullopt, false);
        changes = platform::observe(center, NotificationName::appStateDidChange, nullptr,
                                    [this](const platform::Notification& n) {
                                        const auto* previous = n.value<AppState>(NotificationUserInfoKey::previousAppState);
                                        const auto* current = n.value<AppState>(NotificationUserInfoKey::currentAppState);
                                        events.push_back("posted " + (previous ? previous->description() : "<missing>") +
                                                         " -> " + (current ? current->description() : "<missing>"));
                                    });
    }

    template <typename Block>
    void save(Block&& block) {
        ASSERT_TRUE(database->save([&](DatabaseConnection* c) { block(c); }));
    }

    // One "vpn" service ending at `expiresAt` (none: no end), or none at all with `present` false.
    void setVpnService(std::optional<platform::TimePoint> expiresAt, std::optional<bool> ignoreExpiresAt,
                       bool present = true) {
        std::vector<std::shared_ptr<BackendClientKit::UserService>> services;
        if (present) {
            services.push_back(std::make_shared<BackendClientKit::UserService>(
                1, expiresAt, ignoreExpiresAt, std::make_shared<BackendClientKit::Service>(5, std::nullopt, "VPN", "vpn")));
        }
        save([&](DatabaseConnection* c) { UserServicesStorage::save(services, c); });
    }

    void setConnectAtLaunch(bool on) {
        save([&](DatabaseConnection* c) { AutoConnectConfigStorage::save(AutoConnectConfig{{}, false, on, std::nullopt}, c); });
    }

    // The helper sees the new manager once it is made (the previous one may be gone already).
    std::unique_ptr<AppStateManager> makeManager(platform::power::PowerEventSource& workspace) {
        helper.manager = nullptr;
        auto manager = std::make_unique<AppStateManager>(repository, helper, gateways, settings, autoConnect, workspace,
                                                         center, scheduler);
        helper.manager = manager.get();
        return manager;
    }

    std::optional<nlohmann::json> stored() const { return defaults.object(AppSettings::Key::lastAppState); }

    void postStatus(VPNStatus status) {
        helper.current = status;
        center.post(NotificationName::vpnStatusDidChangeNotification, nullptr,
                    {{NotificationUserInfoKey::vpnStatus, status}});
    }

    platform::UserDefaults defaults;
    platform::NotificationCenter center;
    AppSettings settings;
    platform::testing::ManualScheduler scheduler;
    UserServicesStorage servicesStorage{*database};
    UserServicesRepository repository{servicesStorage};
    ServerBundlesStorage bundles{*database};
    UsersStorage users{*database};
    // The manager's bundle store, as in the application: the gateways data provider.
    GatewaysDataProvider gateways{bundles, users, settings};
    AutoConnectConfigStorage autoConnect{*database};
    std::vector<std::string> events;
    RecordingConnectionHelper helper{events};
    platform::Observation changes;
};

}  // namespace orbis::testing
