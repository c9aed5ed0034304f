#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BackendClientKit/Decoding.h"
#include "BackendClientKit/Location.h"
#include "BackendClientKit/ServerProtocol.h"

namespace orbis {

// One VPN server of one bundle for one technology; immutable once built.
class Server {
public:
    Server(std::int64_t id, std::int64_t bundleId, std::string ip, std::optional<BackendClientKit::Location> location,
           BackendClientKit::ServerProtocol serverProtocol);
    // From the JSON form (see json()). "id", "bundleId", "ip" and "serverProtocol" are required;
    // a "serverProtocol" that names no technology fails as data corrupted. A missing "lat" or
    // "lon", or one that is not a number, gives a server without location. Throws
    // BackendClientKit::DecodingError.
    explicit Server(const BackendClientKit::Json& value);

    std::int64_t id() const { return id_; }              // the backend's id of the address
    std::int64_t bundleId() const { return bundleId_; }  // the bundle it came from
    const std::string& ip() const { return ip_; }
    const std::optional<BackendClientKit::Location>& location() const { return location_; }
    BackendClientKit::ServerProtocol serverProtocol() const { return serverProtocol_; }

    // The location is not compared.
    bool operator==(const Server& other) const;

    // For log lines: (id: 7, ip: 10.1.2.3, protocol: udp), the technology by its case name.
    std::string description() const;

    // The JSON form, keys in this order: "id", "bundleId", "ip", "lat" and "lon" (each only when
    // the location has it), "serverProtocol" (the technology's backend name). Throws
    // nlohmann::json::type_error when `ip` is not UTF-8.
    std::string encoded() const;
    // The server of a JSON form; none when the bytes do not decode.
    static std::optional<Server> decoded(std::string_view bytes);

private:
    std::int64_t id_;
    std::int64_t bundleId_;
    std::string ip_;
    std::optional<BackendClientKit::Location> location_;
    BackendClientKit::ServerProtocol serverProtocol_;
};

// The case name of a technology ("ikev2", "tcp", "udp").
std::string_view caseName(BackendClientKit::ServerProtocol protocol);

// A connect run's candidates: for each technology, its servers in the order they are tried.
using ServerLists = std::map<BackendClientKit::ServerProtocol, std::vector<Server>>;

}  // namespace orbis
