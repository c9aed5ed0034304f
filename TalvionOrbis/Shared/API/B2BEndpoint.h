#pragma once

#include <memory>
#include <optional>
#include <string>

#include "BackendClientKit/Endpoint.h"
#include "Shared/API/DeviceInfo.h"

namespace orbis {

// The application's own backend calls (the library's are BackendClientKit::Endpoint). The host is
// the performing manager's: authenticationMethods, login, loginConfig and getTokens go to the
// authentication host (B2BAuthManager); mqttOptIn, organizationSettings and sablegateDNSServers to
// the API host (B2BManager); refreshTokens to the API host of the current environment (built by
// B2BTokensRefreshExtension); telemetra to the analytics host (TelemetraManager).
class B2BEndpoint final : public BackendClientKit::EndpointProtocol {
  public:
    enum class Case {
        authenticationMethods,  // GET  /authentication-methods
        login,                  // POST /tokens (JSON, device headers)
        loginConfig,            // POST /tokens/oauth
        getTokens,              // GET  /tokens/oauth (device headers)
        refreshTokens,          // POST /tokens/renew (JSON)
        mqttOptIn,              // POST /notifications/tokens (JSON)
        telemetra,              // POST /events (form)
        organizationSettings,   // GET  /settings
        sablegateDNSServers,    // GET  /dns/wardmode
    };

    static B2BEndpoint authenticationMethods(std::string organizationId);
    static B2BEndpoint login(std::string organizationId, std::string username, std::string password,
                             std::shared_ptr<const DeviceInfo> device = DeviceInfo::system());
    static B2BEndpoint loginConfig(std::string organization, std::string method);
    static B2BEndpoint getTokens(std::string authCode,
                                 std::shared_ptr<const DeviceInfo> device = DeviceInfo::system());
    static B2BEndpoint refreshTokens(std::string refreshToken);
    static B2BEndpoint mqttOptIn(std::string clientId);
    // `params` is sent unchanged as a form (a JSON object of texts and numbers).
    static B2BEndpoint telemetra(BackendClientKit::Json params);
    static B2BEndpoint organizationSettings();
    static B2BEndpoint sablegateDNSServers();

    Case kind() const { return case_; }

    std::string path() const override;
    std::optional<BackendClientKit::HeaderMap> headers() const override;
    std::optional<BackendClientKit::Json> parameters() const override;
    BackendClientKit::HttpMethod method() const override;
    bool requiresJSONEncoding() const override;

    // "Content-Type": "application/json", then "X-Device-Identifier" and "X-Device-Name" when the
    // machine has them; read at every call.
    static BackendClientKit::HeaderMap deviceHeaders(const DeviceInfo& device);

  private:
    B2BEndpoint(Case c, std::optional<BackendClientKit::Json> parameters,
                std::shared_ptr<const DeviceInfo> device = nullptr)
        : case_(c), parameters_(std::move(parameters)), device_(std::move(device)) {}

    Case case_;
    std::optional<BackendClientKit::Json> parameters_;
    std::shared_ptr<const DeviceInfo> device_;
};

}  // namespace orbis
