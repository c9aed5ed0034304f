/*
 * Translates the status types of the two tunnel libraries into one VPNStatus and renders it as
 * text. fromOpenVPN and fromIKEv2 map each library case onto one of the factories, which fill in
 * just the fields their case carries. The OpenVPN path first takes its tag text apart with
 * splitTag, while the IKEv2 path passes the tag on as it is. Nothing is shared between calls, and
 * each result is a new value.
 */
#include "VPN/VPNStatus.h"

#include <vector>

#include "IkeTunnelKit/IKEv2VPNManagerStatus.h"
#include "OvpnBridgeKit/OpenVPNManagerStatus.h"

namespace orbis {

using BackendClientKit::ServerProtocol;

VPNStatus VPNStatus::connected(std::optional<std::string> tag, std::optional<std::string> serverIp,
                               std::optional<Protocol> serverProtocol, std::optional<std::string> userIp) {
    VPNStatus status{Case::connected, std::move(tag), std::move(serverIp), serverProtocol};
    // The private constructor takes no member address, so this one case adds it afterwards; in the
    // others it stays empty.
    status.userIp_ = std::move(userIp);
    return status;
}

VPNStatus VPNStatus::connecting(std::optional<std::string> tag, std::optional<std::string> serverIp,
                                std::optional<Protocol> serverProtocol) {
    return {Case::connecting, std::move(tag), std::move(serverIp), serverProtocol};
}

VPNStatus VPNStatus::disconnected(std::optional<std::string> tag, std::optional<std::string> serverIp,
                                  std::optional<Protocol> serverProtocol) {
    return {Case::disconnected, std::move(tag), std::move(serverIp), serverProtocol};
}

VPNStatus VPNStatus::disconnecting(std::optional<std::string> tag, std::optional<std::string> serverIp,
                                   std::optional<Protocol> serverProtocol) {
    return {Case::disconnecting, std::move(tag), std::move(serverIp), serverProtocol};
}

std::pair<std::optional<std::string>, std::optional<ServerProtocol>> VPNStatus::splitTag(
    const std::optional<std::string>& text) {
    if (!text) return {std::nullopt, std::nullopt};
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    // Cuts at every bar and keeps empty parts: "12|" gives "12" and "". After a final bar `start`
    // equals the text's length, which find and substr both accept, so the last part is empty and
    // nothing throws.
    for (;;) {
        const auto bar = text->find('|', start);
        parts.push_back(text->substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    // "12" has one part and "a|b|c" has three, so each comes back whole as the tag. Empty text is
    // one empty part and gives an empty tag, not an absent one.
    if (parts.size() != 2) return {*text, std::nullopt};
    return {parts[0], BackendClientKit::serverProtocolFromRawValue(parts[1])};
}

VPNStatus VPNStatus::fromOpenVPN(const OvpnBridgeKit::OpenVPNManagerStatus& status, std::optional<std::string> userIp) {
    using C = OvpnBridgeKit::OpenVPNManagerStatus::Case;
    // splitTag returns new strings, so the branches below can move the tag out without touching
    // `status`.
    auto [tag, protocol] = splitTag(status.tag);
    switch (status.kind) {
        case C::connected: return connected(std::move(tag), status.serverIp, protocol, std::move(userIp));
        case C::reasserting: return connecting(std::move(tag), status.serverIp, protocol);
        case C::disconnecting: return disconnecting(std::move(tag), status.serverIp, protocol);
        case C::disconnected:
        case C::error: return disconnected(std::move(tag), status.serverIp, protocol);
        // The tag and the address are dropped here, even if the library's status has them.
        case C::invalid: return invalid();
    }
    return invalid();
}

VPNStatus VPNStatus::fromIKEv2(const IkeTunnelKit::IKEv2VPNManagerStatus& status, std::optional<std::string> userIp) {
    using C = IkeTunnelKit::IKEv2VPNManagerStatus::Case;
    // The technology is fixed here because the tag on this path is not split and so names none.
    const auto ikev2 = ServerProtocol::ikev2;
    switch (status.kind()) {
        case C::connected: return connected(status.tag(), status.serverIp(), ikev2, std::move(userIp));
        case C::connecting:
        case C::reasserting: return connecting(status.tag(), status.serverIp(), ikev2);
        case C::disconnecting: return disconnecting(status.tag(), status.serverIp(), ikev2);
        case C::disconnected:
        case C::error: return disconnected(status.tag(), status.serverIp(), ikev2);
        case C::invalid: return invalid();
    }
    return invalid();
}

namespace {
// The quotes tell an absent value, nil, from the text "nil". Quotes inside the text are not
// escaped, so the output is for reading, not for parsing back.
std::string quoted(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "nil"; }
}  // namespace

std::string VPNStatus::description() const {
    std::string text(caseName(kind_));
    // This case has no values to show, so it gets no parentheses.
    if (kind_ == Case::invalid) return text;
    text += "(tag: " + quoted(tag_) + ", serverIp: " + quoted(serverIp_) + ", serverProtocol: " +
            (serverProtocol_ ? BackendClientKit::rawValue(*serverProtocol_) : std::string("nil"));
    if (kind_ == Case::connected) text += ", userIp: " + quoted(userIp_);
    return text + ")";
}

// The views point at string literals, so they stay valid for the whole run of the program.
std::string_view caseName(VPNStatus::Case kind) {
    switch (kind) {
        case VPNStatus::Case::connected: return "connected";
        case VPNStatus::Case::connecting: return "connecting";
        case VPNStatus::Case::disconnected: return "disconnected";
        case VPNStatus::Case::disconnecting: return "disconnecting";
        case VPNStatus::Case::invalid: return "invalid";
    }
    return "invalid";
}

}  // namespace orbis
