#pragma once

#include <optional>
#include <string>
#include <vector>

#include "BackendClientKit/DecodingJson.h"
#include "BackendClientKit/HttpTypes.h"
#include "BackendClientKit/ServerProtocol.h"

namespace BackendClientKit {

// What a request asks for. Implemented by the library's Endpoint and by the application's
// endpoint enumerations.
class EndpointProtocol {
  public:
    virtual ~EndpointProtocol() = default;
    // Appended unchanged to the request's base URL.
    virtual std::string path() const = 0;
    // Headers of this endpoint; on a name also set on the request the endpoint's value is sent.
    virtual std::optional<HeaderMap> headers() const { return std::nullopt; }
    // A JSON object of body or query parameters; none means no parameters.
    virtual std::optional<Json> parameters() const = 0;
    virtual HttpMethod method() const = 0;
    // true: the parameters go as a JSON body; false: URL-form encoded, in the query for GET, HEAD
    // and DELETE, in a form body otherwise.
    virtual bool requiresJSONEncoding() const { return false; }
};

// The library's member-account calls.
class Endpoint final : public EndpointProtocol {
  public:
    enum class Case {
        login,                // POST /tokens
        registration,         // POST /users ("register" is a C++ keyword)
        tokenRenew,           // POST /tokens/renew
        ipInsights,           // GET  /users/current/insights
        changePassword,       // PUT  /users/current
        recommendedServers,   // GET  /users/current/servers/bundles/recommendations
        serverBundles,        // GET  /users/current/servers/bundles
        userServices,         // GET  /users/current/services
        servicesCredentials,  // GET  /users/current/services/credentials
        currentUser,          // GET  /users/current
    };

    // "renew_expires_at" is `now` + tokenDuration seconds in the backend's date format; `now`
    // comes from the caller's clock (Configuration::effectiveScheduler().now()).
    static Endpoint login(std::string username, std::string password, std::optional<double> tokenDuration,
                          Date now);
    static Endpoint registration(std::string username, std::string password);
    static Endpoint tokenRenew(std::string renewToken, std::optional<double> tokenDuration, Date now);
    static Endpoint ipInsights(std::optional<std::string> ip);
    static Endpoint changePassword(std::string newPassword);
    // "filters[technology.identifier]": the protocols' texts in order; an empty list is sent as an
    // empty list, none sends no filter.
    static Endpoint recommendedServers(std::optional<std::vector<ServerProtocol>> protocols);
    static Endpoint serverBundles();
    static Endpoint userServices();
    static Endpoint servicesCredentials();
    static Endpoint currentUser();

    Case kind() const { return case_; }

    std::string path() const override;
    std::optional<Json> parameters() const override;
    HttpMethod method() const override;

  private:
    explicit Endpoint(Case c) : case_(c) {}

    Case case_;
    std::optional<Json> parameters_;
};

}  // namespace BackendClientKit
