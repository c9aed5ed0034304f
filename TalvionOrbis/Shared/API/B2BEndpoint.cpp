/*
 * Describes backend calls as values: a factory fixes the case, the parameters and, for the two
 * token requests, the device, and the overrides then answer from those. Path, headers, HTTP method
 * and encoding are each chosen by a separate test on the case, so a new case has to be considered
 * in all of them. Nothing is sent from here; whoever performs the request reads these answers.
 */
#include "Shared/API/B2BEndpoint.h"

namespace orbis {

using BackendClientKit::HeaderMap;
using BackendClientKit::HttpMethod;
using BackendClientKit::Json;

B2BEndpoint B2BEndpoint::authenticationMethods(std::string organizationId) {
    return {Case::authenticationMethods, Json{{"organization", std::move(organizationId)}}};
}

B2BEndpoint B2BEndpoint::login(std::string organizationId, std::string username, std::string password,
                               std::shared_ptr<const DeviceInfo> device) {
    return {Case::login,
            Json{{"organization", std::move(organizationId)},
                 {"email", std::move(username)},
                 {"password", std::move(password)}},
            std::move(device)};
}

B2BEndpoint B2BEndpoint::loginConfig(std::string organization, std::string method) {
    return {Case::loginConfig, Json{{"organization", std::move(organization)},
                                    {"method", std::move(method)},
                                    {"platform", "macos"}}};
}

// The code travels as a parameter of a GET, unlike the credentials in login(), which go out in a
// POST. The device is kept as a pointer and its headers are built only when headers() is called.
B2BEndpoint B2BEndpoint::getTokens(std::string authCode, std::shared_ptr<const DeviceInfo> device) {
    return {Case::getTokens, Json{{"auth_code", std::move(authCode)}}, std::move(device)};
}

B2BEndpoint B2BEndpoint::refreshTokens(std::string refreshToken) {
    return {Case::refreshTokens, Json{{"renew_token", std::move(refreshToken)}}};
}

B2BEndpoint B2BEndpoint::mqttOptIn(std::string clientId) {
    return {Case::mqttOptIn, Json{{"app_user_uid", std::move(clientId)}, {"platform_id", 100}}};
}

B2BEndpoint B2BEndpoint::telemetra(Json params) {
    return {Case::telemetra, std::move(params)};
}

// Calls without input carry no parameters at all, which is distinct from an empty JSON object.
B2BEndpoint B2BEndpoint::organizationSettings() {
    return {Case::organizationSettings, std::nullopt};
}

B2BEndpoint B2BEndpoint::sablegateDNSServers() {
    return {Case::sablegateDNSServers, std::nullopt};
}

std::string B2BEndpoint::path() const {
    switch (case_) {
        case Case::authenticationMethods:
            return "/authentication-methods";
        case Case::login:
            return "/tokens";
        // Both steps of the browser sign-in share one path and differ by method(): POST asks for
        // the sign-in configuration, GET asks for the tokens.
        case Case::loginConfig:
        case Case::getTokens:
            return "/tokens/oauth";
        case Case::refreshTokens:
            return "/tokens/renew";
        case Case::mqttOptIn:
            return "/notifications/tokens";
        case Case::telemetra:
            return "/events";
        case Case::organizationSettings:
            return "/settings";
        case Case::sablegateDNSServers:
            return "/dns/wardmode";
    }
    // Reached only if case_ holds a value outside the enum; the switch has no default, so
    // compilers can warn when a new case lacks a path.
    return "/";
}

HeaderMap B2BEndpoint::deviceHeaders(const DeviceInfo& device) {
    HeaderMap headers{{"Content-Type", "application/json"}};
    // A value the machine does not have leaves its header out instead of sending it empty.
    if (auto serial = device.serialNumber()) headers["X-Device-Identifier"] = *serial;
    if (auto host = device.hostName()) headers["X-Device-Name"] = *host;
    return headers;
}

std::optional<HeaderMap> B2BEndpoint::headers() const {
    switch (case_) {
        case Case::login:
        case Case::getTokens:
            // A null device falls back to the system one, so these two calls carry device headers
            // even when the caller passed nullptr.
            return deviceHeaders(device_ ? *device_ : *DeviceInfo::system());
        case Case::refreshTokens:
        case Case::mqttOptIn:
            return HeaderMap{{"Content-Type", "application/json"}};
        case Case::telemetra:
            return HeaderMap{{"Content-Type", "application/x-www-form-urlencoded"}};
        default:
            return std::nullopt;
    }
}

std::optional<Json> B2BEndpoint::parameters() const {
    return parameters_;
}

HttpMethod B2BEndpoint::method() const {
    switch (case_) {
        case Case::authenticationMethods:
        case Case::getTokens:
        case Case::organizationSettings:
        case Case::sablegateDNSServers:
            return HttpMethod::get;
        // POST is the fallback, so a new read-only call must be listed above or it goes out as a
        // POST.
        default:
            return HttpMethod::post;
    }
}

bool B2BEndpoint::requiresJSONEncoding() const {
    // Must agree with headers(): these three cases also declare a JSON content type there, while
    // telemetra declares a form and stays out.
    return case_ == Case::login || case_ == Case::refreshTokens || case_ == Case::mqttOptIn;
}

}  // namespace orbis
