/*
 * Carries a server between its in-memory form and JSON text. Reading goes through the Json
 * constructor, which throws DecodingError at the first required key it cannot use; decoded turns
 * that error into none for callers that only need a yes or no. encoded writes the same keys the
 * constructor reads.
 */
#include "VPN/Server.h"

#include <nlohmann/json.hpp>

namespace orbis {

using BackendClientKit::DecodingError;
using BackendClientKit::Json;
using BackendClientKit::Location;
using BackendClientKit::ServerProtocol;

namespace {
// Turns an absent value into an error that names its key, such as "id: key not found".
std::int64_t required(std::optional<std::int64_t> value, const char* key) {
    if (!value) throw DecodingError(std::string(key) + ": key not found");
    return *value;
}

std::optional<double> coordinate(const Json& value, const char* key) {
    auto it = value.find(key);
    // Whole numbers count too, so 52 and 52.0 both give 52.0.
    if (it == value.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}
}  // namespace

Server::Server(std::int64_t id, std::int64_t bundleId, std::string ip, std::optional<Location> location,
               ServerProtocol serverProtocol)
    : id_(id), bundleId_(bundleId), ip_(std::move(ip)), location_(std::move(location)), serverProtocol_(serverProtocol) {}

// The zeros and ikev2 only fill the members until their keys are read; a throw on the way leaves
// no object, so they are not seen outside.
Server::Server(const Json& value)
    : id_(0), bundleId_(0), serverProtocol_(ServerProtocol::ikev2) {
    BackendClientKit::decoding::requireObject(value, "Server");
    id_ = required(BackendClientKit::decoding::integer(value, "id"), "id");
    bundleId_ = required(BackendClientKit::decoding::integer(value, "bundleId"), "bundleId");
    auto ip = BackendClientKit::decoding::text(value, "ip");
    if (!ip) throw DecodingError("ip: key not found");
    ip_ = std::move(*ip);
    const auto latitude = coordinate(value, "lat");
    const auto longitude = coordinate(value, "lon");
    // One coordinate alone is dropped: "lat" 52.1 without "lon" leaves the server without a
    // location.
    if (latitude && longitude) location_ = Location(latitude, longitude);
    const auto protocol = BackendClientKit::decoding::text(value, "serverProtocol");
    if (!protocol) throw DecodingError("serverProtocol: key not found");
    const auto technology = BackendClientKit::serverProtocolFromRawValue(*protocol);
    if (!technology) throw DecodingError("serverProtocol: data corrupted");
    serverProtocol_ = *technology;
}

bool Server::operator==(const Server& other) const {
    return id_ == other.id_ && bundleId_ == other.bundleId_ && ip_ == other.ip_ && serverProtocol_ == other.serverProtocol_;
}

std::string Server::description() const {
    return "(id: " + std::to_string(id_) + ", ip: " + ip_ + ", protocol: " + std::string(caseName(serverProtocol_)) + ")";
}

std::string Server::encoded() const {
    // The ordered variant keeps keys as inserted; plain nlohmann::json would sort them by name.
    nlohmann::ordered_json json;
    json["id"] = id_;
    json["bundleId"] = bundleId_;
    json["ip"] = ip_;
    // Each coordinate is written by itself, so a location holding just one gives a single key,
    // which reads back as no location.
    if (location_ && location_->latitude) json["lat"] = *location_->latitude;
    if (location_ && location_->longitude) json["lon"] = *location_->longitude;
    json["serverProtocol"] = BackendClientKit::rawValue(serverProtocol_);
    return json.dump();
}

std::optional<Server> Server::decoded(std::string_view bytes) {
    // Only DecodingError counts as bytes that do not decode; another kind of exception passes to
    // the caller.
    try {
        return Server(BackendClientKit::parseJson(bytes));
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

std::string_view caseName(ServerProtocol protocol) {
    switch (protocol) {
        case ServerProtocol::ikev2: return "ikev2";
        case ServerProtocol::tcp: return "tcp";
        case ServerProtocol::udp: return "udp";
    }
    // Reached only by a value that matches no case above; it gives the function a defined result.
    return "ikev2";
}

}  // namespace orbis
