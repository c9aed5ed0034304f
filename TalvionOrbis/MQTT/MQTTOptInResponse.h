#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orbis {

// The backend's answer to the push opt-in: the broker's address and the member's broker
// credentials. Only "endpoint", "username" and "password" are read; host and port exist only as
// parts of the endpoint URL ("ssl://broker.example:8883"), never as members of their own.
class MQTTOptInResponse {
  public:
    MQTTOptInResponse() = default;
    // Throws BackendClientKit::DecodingError when the answer is not a JSON object or a present
    // member is not text (null counts as absent).
    explicit MQTTOptInResponse(const nlohmann::json& json);

    std::optional<std::string> endpoint;
    // The endpoint's host; none when the endpoint is missing, is not a URL or names no host.
    std::optional<std::string> host;
    // The endpoint's port; none when it names none or one beyond 65535.
    std::optional<std::uint16_t> port;
    std::optional<std::string> username;
    std::optional<std::string> password;  // a secret: never logged
};

}  // namespace orbis
