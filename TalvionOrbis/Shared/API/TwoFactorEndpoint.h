#pragma once

#include <optional>
#include <string>

#include "BackendClientKit/Endpoint.h"

namespace orbis {

// Every two-factor call. The sign-in calls (methods, sendSMS, verify) carry the two-factor token of
// the sign-in answer and go through API::twoFactorAuthManager (authentication host); the set-up and
// management calls go through API::twoFactorAPIManager (API host), authorised by the member's access
// token or by a set-up token sent as "X-2Fa-Setup-Token". Parameters are form-encoded (query for GET
// and DELETE, body for POST). Values placed in a path are percent-encoded as one path segment.
class TwoFactorEndpoint final : public BackendClientKit::EndpointProtocol {
  public:
    enum class Case {
        methods,
        sendSMS,
        verify,
        enableSMSMethod,
        activationKey,
        activate,
        remove,
        userMethods
    };

    static TwoFactorEndpoint methods(std::string token);
    static TwoFactorEndpoint sendSMS(std::string token);
    static TwoFactorEndpoint verify(std::string token, std::string code, std::string method);
    static TwoFactorEndpoint enableSMSMethod(std::optional<std::string> setupToken, std::string phoneNumber);
    static TwoFactorEndpoint activationKey(std::optional<std::string> setupToken, std::string method);
    static TwoFactorEndpoint activate(std::optional<std::string> setupToken, std::string method,
                                      std::optional<std::string> token, std::string code);
    static TwoFactorEndpoint remove(std::string method);
    static TwoFactorEndpoint userMethods();

    Case kind() const { return case_; }

    std::string path() const override;
    std::optional<BackendClientKit::HeaderMap> headers() const override;
    std::optional<BackendClientKit::Json> parameters() const override { return parameters_; }
    BackendClientKit::HttpMethod method() const override;
    bool requiresJSONEncoding() const override { return false; }

  private:
    explicit TwoFactorEndpoint(Case c) : case_(c) {}

    Case case_;
    std::string pathValue_;  // the token or the method that goes into the path
    std::optional<std::string> setupToken_;
    std::optional<BackendClientKit::Json> parameters_;
};

// Percent-encodes everything but RFC 3986's unreserved characters, so that a value can only ever
// be one path segment ("../x" stays inside its segment).
std::string percentEncodedPathSegment(const std::string& value);

}  // namespace orbis
