/*
 * Reads three optional text members from the opt-in answer and derives host and port from the
 * endpoint. An endpoint that cannot be parsed does not throw; it leaves both parts empty while the
 * raw text is kept.
 */
#include "MQTT/MQTTOptInResponse.h"

#include <regex>

#include <QUrl>

#include "BackendClientKit/Decoding.h"

namespace orbis {

namespace {

struct HostAndPort {
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
};

HostAndPort parseEndpoint(const std::string& endpoint) {
    // A port beyond 65535 makes the whole URL invalid to QUrl; such a port is taken as none and the
    // rest of the URL still names the host.
    static const std::regex authorityPort(R"(^([A-Za-z][A-Za-z0-9+.\-]*://(?:[^/?#@]*@)?(?:\[[^\]/?#]*\]|[^:/?#]*)):([0-9]+)(.*)$)");
    std::string text = endpoint;
    bool portOutOfRange = false;
    std::smatch match;
    // The bracketed alternative in the pattern keeps the colons of an IPv6 host from being taken
    // for the one before the port.
    if (std::regex_match(endpoint, match, authorityPort)) {
        const std::string digits = match[2].str();
        const auto significant = digits.find_first_not_of('0');
        if (significant != std::string::npos &&
            (digits.size() - significant > 5 || std::stoul(digits.substr(significant)) > 65535)) {
            portOutOfRange = true;
            text = match[1].str() + match[3].str();
        }
    }
    HostAndPort result;
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (text.empty() || !url.isValid()) return result;
    if (!url.host().isEmpty()) result.host = url.host().toStdString();
    // QUrl returns -1 when the URL names no port.
    if (!portOutOfRange && url.port() >= 0) result.port = static_cast<std::uint16_t>(url.port());
    return result;
}

}  // namespace

MQTTOptInResponse::MQTTOptInResponse(const nlohmann::json& json) {
    namespace decoding = BackendClientKit::decoding;
    decoding::requireObject(json, "MQTTOptInResponse");
    endpoint = decoding::text(json, "endpoint");
    if (endpoint) {
        auto parts = parseEndpoint(*endpoint);
        host = std::move(parts.host);
        port = parts.port;
    }
    username = decoding::text(json, "username");
    password = decoding::text(json, "password");
}

}  // namespace orbis
