#pragma once

#include <memory>
#include <optional>
#include <string>

#include "BackendClientKit/Endpoint.h"
#include "BackendClientKit/ServerProtocol.h"
#include "Shared/API/DeviceInfo.h"

namespace orbis {

// The connection activity log: POST /connections on the API host, a JSON body of texts.
class ActivityLoggingEndpoint final : public BackendClientKit::EndpointProtocol {
  public:
    static ActivityLoggingEndpoint logConnection(
        std::string serverIp, std::string privateIp, BackendClientKit::ServerProtocol protocol,
        std::shared_ptr<const DeviceInfo> device = DeviceInfo::system());

    // "ikev2-ipsec", "openvpn-tcp" or "openvpn-udp".
    static std::string protocolText(BackendClientKit::ServerProtocol protocol);

    std::string path() const override { return "/connections"; }
    std::optional<BackendClientKit::HeaderMap> headers() const override {
        return BackendClientKit::HeaderMap{{"Content-Type", "application/json"}};
    }
    // "server_ip", "private_ip", "protocol", then "device_name" and "device_identifier" when the
    // machine has them; read at every call.
    std::optional<BackendClientKit::Json> parameters() const override;
    BackendClientKit::HttpMethod method() const override { return BackendClientKit::HttpMethod::post; }
    bool requiresJSONEncoding() const override { return true; }

  private:
    ActivityLoggingEndpoint(std::string serverIp, std::string privateIp,
                            BackendClientKit::ServerProtocol protocol,
                            std::shared_ptr<const DeviceInfo> device)
        : serverIp_(std::move(serverIp)),
          privateIp_(std::move(privateIp)),
          protocol_(protocol),
          device_(std::move(device)) {}

    std::string serverIp_;
    std::string privateIp_;
    BackendClientKit::ServerProtocol protocol_;
    std::shared_ptr<const DeviceInfo> device_;
};

}  // namespace orbis
