/*
 * Describes each two-factor call as a value that a manager later turns into a request. A factory
 * picks the case and fills only the fields which that case needs; path(), headers() and method()
 * then derive the request from them. A new case therefore needs a factory, a path and a check of
 * the HTTP method.
 */
#include "Shared/API/TwoFactorEndpoint.h"

#include <QByteArray>

namespace orbis {

using BackendClientKit::HeaderMap;
using BackendClientKit::HttpMethod;
using BackendClientKit::Json;

// Works on the UTF-8 bytes, so "a/b" becomes "a%2Fb" and cannot add a path level.
std::string percentEncodedPathSegment(const std::string& value) {
    return QByteArray::fromStdString(value).toPercentEncoding().toStdString();
}

// The token travels in the path here, whereas sendSMS and verify send it as the "2fa_token"
// parameter.
TwoFactorEndpoint TwoFactorEndpoint::methods(std::string token) {
    TwoFactorEndpoint e(Case::methods);
    e.pathValue_ = std::move(token);
    return e;
}

TwoFactorEndpoint TwoFactorEndpoint::sendSMS(std::string token) {
    TwoFactorEndpoint e(Case::sendSMS);
    e.parameters_ = Json{{"2fa_token", std::move(token)}};
    return e;
}

TwoFactorEndpoint TwoFactorEndpoint::verify(std::string token, std::string code, std::string method) {
    TwoFactorEndpoint e(Case::verify);
    e.parameters_ =
        Json{{"2fa_token", std::move(token)}, {"code", std::move(code)}, {"method", std::move(method)}};
    return e;
}

// The method is fixed to SMS by the path, so only the number is a parameter.
TwoFactorEndpoint TwoFactorEndpoint::enableSMSMethod(std::optional<std::string> setupToken,
                                                     std::string phoneNumber) {
    TwoFactorEndpoint e(Case::enableSMSMethod);
    e.setupToken_ = std::move(setupToken);
    e.parameters_ = Json{{"phone_no", std::move(phoneNumber)}};
    return e;
}

TwoFactorEndpoint TwoFactorEndpoint::activationKey(std::optional<std::string> setupToken,
                                                   std::string method) {
    TwoFactorEndpoint e(Case::activationKey);
    e.setupToken_ = std::move(setupToken);
    e.pathValue_ = std::move(method);
    return e;
}

// `setupToken` goes into a header and `token` into the parameters; they are separate values and
// must not be swapped.
TwoFactorEndpoint TwoFactorEndpoint::activate(std::optional<std::string> setupToken, std::string method,
                                              std::optional<std::string> token, std::string code) {
    TwoFactorEndpoint e(Case::activate);
    e.setupToken_ = std::move(setupToken);
    e.pathValue_ = std::move(method);
    Json params{{"code", std::move(code)}};
    // The key is left out when there is no token, rather than sent as null.
    if (token) params["token"] = std::move(*token);
    e.parameters_ = std::move(params);
    return e;
}

TwoFactorEndpoint TwoFactorEndpoint::remove(std::string method) {
    TwoFactorEndpoint e(Case::remove);
    e.pathValue_ = std::move(method);
    return e;
}

TwoFactorEndpoint TwoFactorEndpoint::userMethods() {
    return TwoFactorEndpoint(Case::userMethods);
}

std::string TwoFactorEndpoint::path() const {
    // Encoded once for all cases; it is empty for those that set no path value, and they do not
    // use it.
    const std::string segment = percentEncodedPathSegment(pathValue_);
    switch (case_) {
        case Case::methods:
            return "/2fa/configuration/" + segment;
        case Case::sendSMS:
            return "/2fa/sms";
        case Case::verify:
            return "/tokens";
        case Case::enableSMSMethod:
            return "/users/current/2fa/sms/verification";
        case Case::activationKey:
            return "/users/current/2fa/" + segment + "/token";
        // Both share one address, for example "/users/current/2fa/sms"; only method() tells them
        // apart, POST to activate and DELETE to remove.
        case Case::activate:
        case Case::remove:
            return "/users/current/2fa/" + segment;
        case Case::userMethods:
            return "/users/current/2fa/configuration";
    }
    return "/";
}

// Only the three factories that take a set-up token can fill it. The test is for presence, so an
// empty text would still be sent as a header.
std::optional<HeaderMap> TwoFactorEndpoint::headers() const {
    if (setupToken_) return HeaderMap{{"X-2Fa-Setup-Token", *setupToken_}};
    return std::nullopt;
}

HttpMethod TwoFactorEndpoint::method() const {
    switch (case_) {
        case Case::methods:
        case Case::activationKey:
        case Case::userMethods:
            return HttpMethod::get;
        case Case::remove:
            return HttpMethod::del;
        // Covers sendSMS, verify, enableSMSMethod and activate. A case added to the enum becomes a
        // POST unless it is listed above.
        default:
            return HttpMethod::post;
    }
}

}  // namespace orbis
