/*
 * Builds gateway rows in stages: a list is read from the storage, narrowed to the bundles usable
 * with the chosen protocol, put in order if it is the shared one, wrapped into row items and,
 * last, given a header. The public methods leave that chain at different stages, so a change to an
 * early one, such as the filter, shows in the type lookups as well as in the rows. No result is
 * kept between calls; the object holds just its sources and the image lookup.
 */
#include "Main/GatewaysDataProvider.h"

#include <algorithm>
#include <limits>

#include <QString>

#include "Shared/API/AuthMethod.h"
#include "Shared/API/LocationDistance.h"
#include "Shared/Localization.h"

namespace orbis {

namespace {

// Code-point order of the canonically composed texts: case-sensitive ("B" before "a") and the
// same for composed and decomposed spellings of a name.
std::string canonical(const std::string& text) {
    // Composing first gives both spellings one key: e followed by U+0301 and the single U+00E9
    // both become the bytes C3 A9. std::string compares bytes as unsigned, and for UTF-8 that is
    // code-point order, so a plain < on the results is enough.
    return QString::fromStdString(text).normalized(QString::NormalizationForm_C).toStdString();
}

}  // namespace

// An empty `images` is replaced here, because calling an empty std::function throws; the row items
// can then be handed images_ without a check.
GatewaysDataProvider::GatewaysDataProvider(ServerBundlesStorage& storage,
                                           const UsersStorageProtocol& usersStorage,
                                           const VPNProtocolProvider& appSettings, ImageLookup images)
    : storage_(storage),
      usersStorage_(usersStorage),
      appSettings_(appSettings),
      images_(images ? std::move(images)
                     : ImageLookup([](const std::string& name) { return imageNamed(name); })) {}

// The result is compared literally in filter(), so these strings must match the identifiers in the
// stored technologies exactly.
std::optional<std::string> GatewaysDataProvider::technologyIdentifier(VPNProtocolType type) {
    switch (type) {
        case VPNProtocolType::automatic:
            return std::nullopt;
        case VPNProtocolType::ikev2:
            return "ikev2_ipsec";
        case VPNProtocolType::ovpnUdp:
            return "openvpn_udp";
        case VPNProtocolType::ovpnTcp:
            return "openvpn_tcp";
    }
    // Reached only by a value outside the enumerators; it is then treated like automatic.
    return std::nullopt;
}

GatewaysDataProvider::Bundles GatewaysDataProvider::filter(const Bundles& bundles,
                                                           const std::optional<std::string>& identifier) {
    // Automatic arrives here as no identifier and narrows nothing: even bundles without
    // technologies stay.
    if (!identifier) return bundles;
    Bundles kept;
    for (const auto& bundle : bundles) {
        if (!bundle || !bundle->technologies) continue;
        const auto& technologies = *bundle->technologies;
        // The first match alone decides. With two "openvpn_udp" entries, the first without
        // addresses and the second with one, the bundle is dropped.
        const auto first = std::find_if(technologies.begin(), technologies.end(), [&](const auto& t) {
            return t && t->identifier && *t->identifier == *identifier;
        });
        if (first != technologies.end() && (*first)->ips && !(*first)->ips->empty()) kept.push_back(bundle);
    }
    return kept;
}

double GatewaysDataProvider::distance(const BackendClientKit::ServerBundle& bundle,
                                      const BackendClientKit::Location& member) {
    // Starting at the largest double makes a bundle without a located address sort behind those
    // with a measured distance.
    double nearest = std::numeric_limits<double>::max();
    if (!member.latitude || !member.longitude || !bundle.technologies) return nearest;
    for (const auto& technology : *bundle.technologies) {
        if (!technology || !technology->ips) continue;
        for (const auto& ip : *technology->ips) {
            if (!ip || !ip->location) continue;
            // The namespace must be written out: inside the class, plain `distance` finds this
            // static member and hides the free function. An empty result is skipped and leaves
            // `nearest` as it was.
            if (const auto metres = orbis::distance(*ip->location, &member))
                nearest = std::min(nearest, *metres);
        }
    }
    return nearest;
}

GatewaysDataProvider::Bundles GatewaysDataProvider::organizationGateways() const {
    return filter(storage_.privateBundles(), technologyIdentifier(appSettings_.vpnProtocol()));
}

GatewaysDataProvider::Bundles GatewaysDataProvider::sharedGateways() const {
    Bundles shared =
        filter(storage_.sharedCountryBundles(), technologyIdentifier(appSettings_.vpnProtocol()));
    const auto user = usersStorage_.currentUser();
    if (user && user->location) {
        // Each distance once, then a stable sort on it.
        std::vector<std::pair<double, std::shared_ptr<BackendClientKit::ServerBundle>>> keyed;
        keyed.reserve(shared.size());
        // std::move is only a cast here. The pointer is emptied inside emplace_back, after both
        // arguments are evaluated, so distance() still reads a valid bundle.
        for (auto& bundle : shared) keyed.emplace_back(distance(*bundle, *user->location), std::move(bundle));
        // Bundles at equal distance, including those that share the largest double, keep their
        // stored order.
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < keyed.size(); ++i) shared[i] = std::move(keyed[i].second);
        return shared;
    }
    // The names are composed once per bundle, not again in each comparison of the sort.
    std::vector<std::pair<std::optional<std::string>, std::shared_ptr<BackendClientKit::ServerBundle>>> keyed;
    keyed.reserve(shared.size());
    for (auto& bundle : shared) {
        auto name = bundle->name ? std::optional(canonical(*bundle->name)) : std::nullopt;
        keyed.emplace_back(std::move(name), std::move(bundle));
    }
    // An absent name sorts before every named one.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        // True only when `a` alone lacks a name. Two nameless bundles compare false both ways,
        // which the sort needs to treat them as equal and keep their order.
        if (!a.first || !b.first) return !a.first && b.first;
        return *a.first < *b.first;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) shared[i] = std::move(keyed[i].second);
    return shared;
}

std::optional<GatewayItemType> GatewaysDataProvider::gatewayType(std::int64_t bundleId) const {
    const auto contains = [bundleId](const Bundles& bundles) {
        return std::any_of(bundles.begin(), bundles.end(),
                           [&](const auto& b) { return b->id && *b->id == bundleId; });
    };
    // The order of the two checks is what lets shared win for an id in both lists; the
    // organization list is read only when the shared one lacks the id.
    if (contains(sharedGateways())) return GatewayItemType::shared;
    if (contains(organizationGateways())) return GatewayItemType::organization;
    return std::nullopt;
}

// Looks at the organization list alone, so for a bundle in both lists this is true although
// gatewayType() answers shared.
bool GatewaysDataProvider::isOrganizationGateway(std::int64_t bundleId) const {
    const Bundles organization = organizationGateways();
    return std::any_of(organization.begin(), organization.end(),
                       [&](const auto& b) { return b->id && *b->id == bundleId; });
}

GatewaysDataProvider::Rows GatewaysDataProvider::items(const Bundles& bundles, GatewayItemType type) const {
    Rows rows;
    rows.reserve(bundles.size());
    for (const auto& bundle : bundles) rows.push_back(std::make_shared<GatewayItem>(type, bundle, images_));
    return rows;
}

GatewaysDataProvider::Rows GatewaysDataProvider::sharedGatewayItems() const {
    return items(sharedGateways(), GatewayItemType::shared);
}

GatewaysDataProvider::Rows GatewaysDataProvider::organizationGatewayItems() const {
    return items(organizationGateways(), GatewayItemType::organization);
}

// The header text is looked up at the time of the call, so a section built before a language
// change keeps the old text until it is built again.
GatewaysDataProvider::Rows GatewaysDataProvider::section(Rows rows, const char* headerKey) const {
    if (rows.empty()) return rows;
    rows.insert(rows.begin(), std::make_shared<GatewayHeaderItem>(localized(headerKey)));
    return rows;
}

GatewaysDataProvider::Rows GatewaysDataProvider::organizationSection() const {
    return section(organizationGatewayItems(), "organization_gateways");
}

GatewaysDataProvider::Rows GatewaysDataProvider::sharedSection() const {
    return section(sharedGatewayItems(), "shared_gateways");
}

// With two organization and three shared rows the result has seven entries: header 0, rows 1 and
// 2, header 3, rows 4 to 6. An empty part adds nothing, not even its header.
GatewaysDataProvider::Rows GatewaysDataProvider::sections(Rows organizationRows, Rows sharedRows) const {
    Rows rows = section(std::move(organizationRows), "organization_gateways");
    Rows shared = section(std::move(sharedRows), "shared_gateways");
    rows.insert(rows.end(), std::make_move_iterator(shared.begin()), std::make_move_iterator(shared.end()));
    return rows;
}

std::shared_ptr<BackendClientKit::ServerBundle> GatewaysDataProvider::bundle(std::int64_t id) const {
    return storage_.bundle(id);
}

}  // namespace orbis
