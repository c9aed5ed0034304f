#include "MQTT/MQTTOptInResponse.h"

#include <cctype>

#include <QUrl>

#include "BackendClientKit/Decoding.h"

namespace orbis {

namespace {

struct HostAndPort {
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
};

struct PortSplit {
    std::string beforePort;  // scheme, "://", user information and host
    std::string digits;
    std::string rest;
};

bool isSchemeCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '.' || c == '-';
}

// "scheme://[userinfo@]host:digits..." split around the port, in one pass over the text (the
// endpoint comes from outside and may be of any length). The host is a bracketed literal or a run
// without ':', '/', '?' and '#'.
std::optional<PortSplit> splitAtPort(const std::string& text) {
    if (text.empty() || std::isalpha(static_cast<unsigned char>(text[0])) == 0) return std::nullopt;
    std::size_t i = 1;
    while (i < text.size() && isSchemeCharacter(text[i])) ++i;
    if (text.compare(i, 3, "://") != 0) return std::nullopt;
    const std::size_t authority = i + 3;
    const auto fromHost = [&](std::size_t host) -> std::optional<PortSplit> {
        std::size_t end = host;
        if (end < text.size() && text[end] == '[') {
            const auto close = text.find_first_of("]/?#", end + 1);
            if (close != std::string::npos && text[close] == ']') end = close + 1;
        }
        if (end == host || text[host] != '[') end = text.find_first_of(":/?#", host);
        if (end == std::string::npos || text[end] != ':') return std::nullopt;
        std::size_t digitsEnd = end + 1;
        while (digitsEnd < text.size() && std::isdigit(static_cast<unsigned char>(text[digitsEnd])) != 0) ++digitsEnd;
        if (digitsEnd == end + 1) return std::nullopt;
        return PortSplit{text.substr(0, end), text.substr(end + 1, digitsEnd - end - 1), text.substr(digitsEnd)};
    };
    const auto at = text.find_first_of("/?#@", authority);
    if (at != std::string::npos && text[at] == '@') {
        if (auto split = fromHost(at + 1)) return split;
    }
    return fromHost(authority);
}

HostAndPort parseEndpoint(const std::string& endpoint) {
    // A port beyond 65535 makes the whole URL invalid to QUrl; such a port is taken as none and the
    // rest of the URL still names the host.
    std::string text = endpoint;
    bool portOutOfRange = false;
    if (const auto split = splitAtPort(endpoint)) {
        const std::string& digits = split->digits;
        const auto significant = digits.find_first_not_of('0');
        if (significant != std::string::npos &&
            (digits.size() - significant > 5 || std::stoul(digits.substr(significant)) > 65535)) {
            portOutOfRange = true;
            text = split->beforePort + split->rest;
        }
    }
    HostAndPort result;
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (text.empty() || !url.isValid()) return result;
    if (!url.host().isEmpty()) result.host = url.host().toStdString();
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
