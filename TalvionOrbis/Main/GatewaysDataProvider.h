#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "BackendClientKit/ServerBundle.h"
#include "DB/Storages/BundlesStorageProtocol.h"
#include "DB/Storages/ServerBundlesStorage.h"
#include "DB/Storages/UsersStorage.h"
#include "Main/GatewayItem.h"
#include "Main/GatewayItemType.h"
#include "VPN/VPNProtocolType.h"

namespace orbis {

// Turns the stored server bundles into the gateway lists the member sees: the organization's
// gateways in stored order and the shared gateways nearest first (by name when the member's
// location is unknown), both narrowed to the technology of the preferred protocol. Nothing is
// cached: every call reads the database and the settings anew. Main thread, except that the
// rows (sharedGatewayItems(), organizationGatewayItems()) may be read on another thread: the
// storages read on the caller's thread and the settings are safe from any thread.
class GatewaysDataProvider final : public BundlesStorageProtocol, public GatewayTypeProvider {
  public:
    using Bundles = ServerBundlesStorage::Bundles;
    using Rows = std::vector<std::shared_ptr<const GatewayItemProtocol>>;
    // The application's image of a name, none when the assets hold none.
    using ImageLookup = std::function<std::optional<QImage>(const std::string&)>;

    // Every reference must outlive the provider. `images` defaults to the application's assets.
    GatewaysDataProvider(ServerBundlesStorage& storage, const UsersStorageProtocol& usersStorage,
                         const VPNProtocolProvider& appSettings, ImageLookup images = {});

    ServerBundlesStorage& storage() const { return storage_; }

    Bundles sharedGateways() const;
    Bundles organizationGateways() const;

    // GatewayTypeProvider: shared wins over organization; a bundle the preferred technology
    // filters out, or one without id, is in neither.
    std::optional<GatewayItemType> gatewayType(std::int64_t bundleId) const override;
    bool isOrganizationGateway(std::int64_t bundleId) const override;

    Rows sharedGatewayItems() const;
    Rows organizationGatewayItems() const;
    // The header "organization_gateways" (or "shared_gateways") and the rows; empty, header
    // included, when there are no rows.
    Rows organizationSection() const;
    Rows sharedSection() const;
    // The two sections, organization first, from rows read before (headers are added here).
    Rows sections(Rows organizationRows, Rows sharedRows) const;

    // BundlesStorageProtocol: the storage's answer, not filtered by technology.
    std::shared_ptr<BackendClientKit::ServerBundle> bundle(std::int64_t id) const override;

    // The bundles of `bundles` that offer the technology `identifier` (none: all of them), in
    // their order. A bundle offers it when the first technology with exactly that identifier has
    // at least one address.
    static Bundles filter(const Bundles& bundles, const std::optional<std::string>& identifier);
    // The technology identifier a protocol choice asks for; none for automatic.
    static std::optional<std::string> technologyIdentifier(VPNProtocolType type);
    // Metres from `member` to the bundle's nearest located address over every technology; the
    // largest finite double when the member's location lacks a coordinate or no address is located.
    static double distance(const BackendClientKit::ServerBundle& bundle,
                           const BackendClientKit::Location& member);

  private:
    Rows items(const Bundles& bundles, GatewayItemType type) const;
    Rows section(Rows rows, const char* headerKey) const;

    ServerBundlesStorage& storage_;
    const UsersStorageProtocol& usersStorage_;
    const VPNProtocolProvider& appSettings_;
    ImageLookup images_;
};

}  // namespace orbis
