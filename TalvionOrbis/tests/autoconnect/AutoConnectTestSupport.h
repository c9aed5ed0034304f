#pragma once

// The gateway catalogue, the member and the connection helper as the auto-connect rules and the
// reconnect observers see them: a real database in a throwaway home, bundles built from a compact
// description, a member whose location the test sets, and a connection helper whose status the
// test scripts and whose calls are recorded in order.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../storage/StorageTestSupport.h"
#include "BackendClientKit/ServerBundle.h"
#include "BackendClientKit/Technology.h"
#include "BackendClientKit/TechnologyIp.h"
#include "Core/AppSettings.h"
#include "DB/Storages/ServerBundlesStorage.h"
#include "DB/Storages/UsersStorage.h"
#include "Main/GatewaysDataProvider.h"
#include "Telemetra/TelemetraHelper.h"
#include "VPN/ConnectionHelperProtocol.h"
#include "defaults/UserDefaults.h"
#include "notification/NotificationCenter.h"

namespace orbis::testing {

using BackendClientKit::Location;
using BackendClientKit::ServerBundle;
using BackendClientKit::Technology;
using BackendClientKit::TechnologyIp;
using Bundle = std::shared_ptr<ServerBundle>;

// One address: an address text and, when given, where it is.
struct GatewayAddress {
    GatewayAddress(std::string ip, std::optional<double> latitude = std::nullopt,
                   std::optional<double> longitude = std::nullopt)
        : ip(std::move(ip)), latitude(latitude), longitude(longitude) {}
    GatewayAddress(const char* ip) : GatewayAddress(std::string(ip)) {}
    std::string ip;
    std::optional<double> latitude;
    std::optional<double> longitude;
};

inline std::shared_ptr<Technology> technology(const std::string& identifier,
                                              const std::vector<GatewayAddress>& addresses,
                                              std::int64_t firstId = 100) {
    std::vector<std::shared_ptr<TechnologyIp>> ips;
    std::int64_t id = firstId;
    for (const auto& a : addresses) {
        std::shared_ptr<Location> location;
        if (a.latitude || a.longitude) location = std::make_shared<Location>(a.latitude, a.longitude);
        ips.push_back(std::make_shared<TechnologyIp>(id++, a.ip, 4, location));
    }
    return std::make_shared<Technology>(identifier, std::nullopt, std::move(ips));
}

// A gateway; `technologies` none gives a bundle without a technology list.
inline Bundle gatewayBundle(std::optional<std::int64_t> id, std::optional<std::string> identifier,
                            std::optional<std::string> name,
                            std::optional<std::vector<std::shared_ptr<Technology>>> technologies) {
    return std::make_shared<ServerBundle>(id, std::move(identifier), std::move(name), "gateway",
                                          std::move(technologies), std::nullopt);
}

// The catalogue as the backend sends it: the organization's gateways under "private", the shared
// ones under "shared" → "countries".
inline ServerBundlesStorage::Bundles catalogue(std::vector<Bundle> organization, std::vector<Bundle> shared) {
    auto filtration = [](std::int64_t id, const char* identifier, std::vector<Bundle> children) {
        return std::make_shared<ServerBundle>(id, identifier, identifier, "filtration", std::nullopt,
                                              std::move(children));
    };
    return {filtration(1, "private", std::move(organization)),
            filtration(2, "shared", {filtration(3, "countries", std::move(shared))})};
}

inline std::vector<std::string> idsOf(const ServerBundlesStorage::Bundles& bundles) {
    std::vector<std::string> ids;
    for (const auto& b : bundles) ids.push_back(b->id ? std::to_string(*b->id) : "no-id");
    return ids;
}

// The member the stored user stands for; none: nobody signed in.
class MemoryUsers final : public UsersStorageProtocol {
  public:
    std::optional<B2BUser> currentUser() const override { return user; }
    // Both coordinates absent: a member without location.
    void standAt(std::optional<double> latitude, std::optional<double> longitude) {
        std::shared_ptr<Location> location;
        if (latitude || longitude) location = std::make_shared<Location>(latitude, longitude);
        user = B2BUser{"member-1", "Member", std::nullopt, std::nullopt, location, std::nullopt};
    }
    std::optional<B2BUser> user;
};

// The connection helper the auto-connect rules and the observers talk to: a status the test sets,
// and every call recorded ("connect 12 at once", "best of 21,22", "disconnect").
class RecordingConnectionHelper final : public BestGatewayConnectionHelper, public VPNStatusSource {
  public:
    VPNStatus status() const override { return current; }
    void connect(std::shared_ptr<ServerBundle> bundle, bool shouldWaitForBeingOnline) override {
        calls.push_back("connect " +
                        (bundle && bundle->id ? std::to_string(*bundle->id) : std::string("none")) +
                        (shouldWaitForBeingOnline ? " waiting" : " at once"));
    }
    void reconnectIfDisconnectionIsUnexpected(std::shared_ptr<ServerBundle>) override {
        calls.push_back("reconnect rule");
    }
    void disconnect() override { calls.push_back("disconnect"); }
    void connectToBestOf(const std::vector<std::shared_ptr<ServerBundle>>& bundles) override {
        std::string ids;
        for (const auto& id : idsOf(bundles)) ids += (ids.empty() ? "" : ",") + id;
        calls.push_back("best of " + ids);
    }
    VPNStatusSummary currentStatus() const override {
        return VPNStatusSummary{current.kind() == VPNStatus::Case::invalid, current.serverProtocol()};
    }

    VPNStatus current;
    std::vector<std::string> calls;
};

// A database, defaults and settings in a throwaway home, a private notification centre, and the
// gateways data provider over them.
class GatewaysFixture : public DatabaseTest {
  protected:
    GatewaysFixture() : defaults(home.path() / "defaults.json"), settings(defaults, center) {}

    void store(const ServerBundlesStorage::Bundles& bundles) {
        ASSERT_TRUE(database->save([&](DatabaseConnection* c) { ServerBundlesStorage::save(bundles, c); }));
    }
    void setProtocol(VPNProtocolType type) {
        defaults.set(AppSettings::Key::vpnProtocol, std::string(rawValue(type)));
    }

    platform::UserDefaults defaults;
    platform::NotificationCenter center;
    AppSettings settings;
    ServerBundlesStorage storage{*database};
    MemoryUsers users;
    // Flags exist for "de" and "fr" only.
    GatewaysDataProvider provider{storage, users, settings,
                                  [](const std::string& name) -> std::optional<QImage> {
                                      static const std::set<std::string> known{
                                          "ServerImage", "ServerWithoutFlagImage", "de_flag", "fr_flag"};
                                      if (!known.count(name)) return std::nullopt;
                                      QImage image(1, 1, QImage::Format_ARGB32);
                                      image.setText("name", QString::fromStdString(name));
                                      return image;
                                  }};
};

}  // namespace orbis::testing
