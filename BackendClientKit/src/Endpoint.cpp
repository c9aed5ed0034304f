/*
 * Describes the backend's calls as values: a factory for each call stores its case and its JSON
 * parameters, and path() and method() derive the rest from the case. Nothing is sent here. A new
 * call needs a factory and a path, and an entry in method() unless it is a GET.
 */
#include "BackendClientKit/Endpoint.h"

#include <chrono>

#include "BackendClientKit/ApiDateFormatter.h"

namespace BackendClientKit {
namespace {

// The duration is in seconds and may have a fraction; the cast truncates it to the tick of Date.
// 3600 at 12:00 gives 13:00 in the API's date format.
std::string renewExpiresAt(double tokenDuration, Date now) {
    auto offset = std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(tokenDuration));
    return ApiDateFormatter::format(now + offset);
}

}  // namespace

Endpoint Endpoint::login(std::string username, std::string password, std::optional<double> tokenDuration,
                         Date now) {
    Endpoint e(Case::login);
    Json p = {{"username", std::move(username)}, {"password", std::move(password)}};
    // The key is sent only when a duration is given. The caller passes `now`, so the expiry can be
    // computed without reading a clock here.
    if (tokenDuration) p["renew_expires_at"] = renewExpiresAt(*tokenDuration, now);
    e.parameters_ = std::move(p);
    return e;
}

Endpoint Endpoint::registration(std::string username, std::string password) {
    Endpoint e(Case::registration);
    e.parameters_ = Json{{"username", std::move(username)}, {"password", std::move(password)}};
    return e;
}

Endpoint Endpoint::tokenRenew(std::string renewToken, std::optional<double> tokenDuration, Date now) {
    Endpoint e(Case::tokenRenew);
    Json p = {{"renew_token", std::move(renewToken)}};
    // The same rule as in login(): the expiry counts from `now`, not from the end of the old
    // token.
    if (tokenDuration) p["renew_expires_at"] = renewExpiresAt(*tokenDuration, now);
    e.parameters_ = std::move(p);
    return e;
}

Endpoint Endpoint::ipInsights(std::optional<std::string> ip) {
    Endpoint e(Case::ipInsights);
    // Without an address parameters_ stays empty, which differs from an object holding a null
    // "ip".
    if (ip) e.parameters_ = Json{{"ip", std::move(*ip)}};
    return e;
}

Endpoint Endpoint::changePassword(std::string newPassword) {
    Endpoint e(Case::changePassword);
    e.parameters_ = Json{{"password", std::move(newPassword)}};
    return e;
}

Endpoint Endpoint::recommendedServers(std::optional<std::vector<ServerProtocol>> protocols) {
    Endpoint e(Case::recommendedServers);
    // An absent list sends no filter at all, while an empty list sends the filter with an empty
    // array. Keep the two apart when passing values through.
    if (protocols) {
        Json list = Json::array();
        for (auto protocol : *protocols) list.push_back(rawValue(protocol));
        // The brackets are part of one flat key; no nested object is built.
        e.parameters_ = Json{{"filters[technology.identifier]", std::move(list)}};
    }
    return e;
}

// This and the three factories after it set no parameters, so parameters() returns nullopt for
// them.
Endpoint Endpoint::serverBundles() {
    return Endpoint(Case::serverBundles);
}
Endpoint Endpoint::userServices() {
    return Endpoint(Case::userServices);
}
Endpoint Endpoint::servicesCredentials() {
    return Endpoint(Case::servicesCredentials);
}
Endpoint Endpoint::currentUser() {
    return Endpoint(Case::currentUser);
}

std::string Endpoint::path() const {
    switch (case_) {
        case Case::login:
            return "/tokens";
        case Case::registration:
            return "/users";
        case Case::tokenRenew:
            return "/tokens/renew";
        case Case::ipInsights:
            return "/users/current/insights";
        // The same path as currentUser; only method() tells the two apart, PUT to change and GET
        // to read.
        case Case::changePassword:
            return "/users/current";
        case Case::recommendedServers:
            return "/users/current/servers/bundles/recommendations";
        case Case::serverBundles:
            return "/users/current/servers/bundles";
        case Case::userServices:
            return "/users/current/services";
        case Case::servicesCredentials:
            return "/users/current/services/credentials";
        case Case::currentUser:
            return "/users/current";
    }
    // Reached only by a value outside the enumeration.
    return "";
}

std::optional<Json> Endpoint::parameters() const {
    return parameters_;
}

HttpMethod Endpoint::method() const {
    switch (case_) {
        case Case::login:
        case Case::registration:
        case Case::tokenRenew:
            return HttpMethod::post;
        case Case::changePassword:
            return HttpMethod::put;
        // The calls that read fall through to GET. A new call that changes something must be
        // listed above, or it goes out as a GET without any warning.
        default:
            return HttpMethod::get;
    }
}

}  // namespace BackendClientKit
