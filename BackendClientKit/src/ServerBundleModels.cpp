// The server-catalogue models: ServerBundle, Technology, TechnologyIp, Location.
#include "BackendClientKit/DecodingJson.h"
#include "BackendClientKit/Location.h"
#include "BackendClientKit/ServerBundle.h"
#include "BackendClientKit/Technology.h"
#include "BackendClientKit/TechnologyIp.h"

namespace BackendClientKit {

using namespace decoding;

// Either coordinate may be absent by itself; absent is not the same as 0.0.
Location::Location(std::optional<double> latitude, std::optional<double> longitude)
    : latitude(latitude), longitude(longitude) {}

Location::Location(const Json& value) {
    requireObject(value, "Location");
    latitude = number(value, "latitude");
    longitude = number(value, "longitude");
}

// The doubles are compared exactly, with no tolerance. Two absent values are equal, while an
// absent one and 0.0 are not.
bool Location::operator==(const Location& other) const {
    return latitude == other.latitude && longitude == other.longitude;
}

TechnologyIp::TechnologyIp(std::optional<std::int64_t> id, std::optional<std::string> address,
                           std::optional<std::int64_t> version, std::shared_ptr<Location> location)
    : id(id), address(std::move(address)), version(version), location(std::move(location)) {}

TechnologyIp::TechnologyIp(const Json& value) {
    requireObject(value, "TechnologyIp");
    id = integer(value, "id");
    address = text(value, "address");
    version = integer(value, "version");
    location = model<Location>(value, "location");
}

// A shared_ptr's own == compares addresses, which differ between two decodings of the same JSON,
// so the location goes through samePointee instead.
bool TechnologyIp::operator==(const TechnologyIp& other) const {
    return id == other.id && address == other.address && version == other.version &&
           samePointee(location, other.location);
}

Technology::Technology(std::optional<std::string> identifier, std::optional<std::string> hostname,
                       std::optional<std::vector<std::shared_ptr<TechnologyIp>>> ips)
    : identifier(std::move(identifier)), hostname(std::move(hostname)), ips(std::move(ips)) {}

Technology::Technology(const Json& value) {
    requireObject(value, "Technology");
    identifier = text(value, "identifier");
    hostname = text(value, "hostname");
    // An absent list stays nullopt and an empty one becomes an engaged, empty vector; equality
    // keeps the two apart, so don't fold one into the other.
    ips = list<TechnologyIp>(value, "ips");
}

bool Technology::operator==(const Technology& other) const {
    return identifier == other.identifier && hostname == other.hostname && sameList(ips, other.ips);
}

ServerBundle::ServerBundle(std::optional<std::int64_t> id, std::optional<std::string> identifier,
                           std::optional<std::string> name, std::optional<std::string> type,
                           std::optional<std::vector<std::shared_ptr<Technology>>> technologies,
                           std::optional<std::vector<std::shared_ptr<ServerBundle>>> bundles)
    : id(id),
      identifier(std::move(identifier)),
      name(std::move(name)),
      type(std::move(type)),
      technologies(std::move(technologies)),
      bundles(std::move(bundles)) {}

// Decoding from outside starts at level 1; the private constructor raises the level for each
// bundle nested inside.
ServerBundle::ServerBundle(const Json& value) : ServerBundle(value, 1) {}

ServerBundle::ServerBundle(const Json& value, int depth) {
    // The check comes before anything is read, which bounds the recursion however deep the answer
    // nests. A bundle at level kMaximumDepth is still decoded; one found inside it has level
    // kMaximumDepth + 1 and throws, which ends the decoding of the outermost bundle too.
    if (depth > kMaximumDepth) {
        throw DecodingError("bundles nested deeper than " + std::to_string(kMaximumDepth) + " levels");
    }
    requireObject(value, "ServerBundle");
    id = integer(value, "id");
    identifier = text(value, "identifier");
    name = text(value, "name");
    type = text(value, "type");
    technologies = list<Technology>(value, "technologies");
    // The factory passes the level on: the outermost bundle has 1, its children 2, their children
    // 3. Decoding the elements through the public constructor would start each at 1 again and the
    // limit would never be reached.
    bundles = list<ServerBundle>(value, "bundles", [depth](const Json& element) {
        // make_shared cannot reach the private constructor.
        return std::shared_ptr<ServerBundle>(new ServerBundle(element, depth + 1));
    });
}

// Scalars are compared first, and the two lists, which can hold whole subtrees, only when those
// agree.
bool ServerBundle::operator==(const ServerBundle& other) const {
    return id == other.id && identifier == other.identifier && name == other.name && type == other.type &&
           sameList(technologies, other.technologies) && sameList(bundles, other.bundles);
}

}  // namespace BackendClientKit
