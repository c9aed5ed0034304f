#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "BackendClientKit/ServerProtocol.h"

namespace IkeTunnelKit {
class IKEv2VPNManagerStatus;
}
namespace OvpnBridgeKit {
struct OpenVPNManagerStatus;
}

namespace orbis {

// The driver-neutral tunnel status the VPN layer passes around. Every case but `invalid` carries
// the bundle tag of the try (the bundle's id as decimal text), the server address and the
// technology; `connected` also the member's address (" " until IP insights answer). Fields that do
// not belong to a case stay empty, so the factories are the way to make one.
class VPNStatus {
public:
    enum class Case { connected, connecting, disconnected, disconnecting, invalid };
    using Protocol = BackendClientKit::ServerProtocol;

    VPNStatus() = default;  // invalid: nothing reported yet

    static VPNStatus invalid() { return {}; }
    static VPNStatus connected(std::optional<std::string> tag, std::optional<std::string> serverIp,
                               std::optional<Protocol> serverProtocol, std::optional<std::string> userIp);
    static VPNStatus connecting(std::optional<std::string> tag, std::optional<std::string> serverIp,
                                std::optional<Protocol> serverProtocol);
    static VPNStatus disconnected(std::optional<std::string> tag, std::optional<std::string> serverIp,
                                  std::optional<Protocol> serverProtocol);
    static VPNStatus disconnecting(std::optional<std::string> tag, std::optional<std::string> serverIp,
                                   std::optional<Protocol> serverProtocol);

    // From the OpenVPN library's status, whose tag text carries the bundle tag and the technology
    // (see splitTag). The library has no connecting case: reasserting counts as connecting, and an
    // error as disconnected (the error is dropped). `userIp` is used only for connected.
    static VPNStatus fromOpenVPN(const OvpnBridgeKit::OpenVPNManagerStatus& status, std::optional<std::string> userIp);
    // From the IKEv2 library's status: the tag unchanged, the technology always IKEv2; reasserting
    // counts as connecting, an error as disconnected, the connection date is dropped. `userIp` is
    // used only for connected.
    static VPNStatus fromIKEv2(const IkeTunnelKit::IKEv2VPNManagerStatus& status, std::optional<std::string> userIp);

    // Reads the OpenVPN path's tag text ("<tag>|<technology text>") back: absent text gives
    // nothing; exactly two parts give the first as the tag and the technology whose text equals the
    // second exactly (none when no technology has it); any other number of parts gives the whole
    // text as the tag and no technology.
    static std::pair<std::optional<std::string>, std::optional<Protocol>> splitTag(const std::optional<std::string>& text);

    Case kind() const { return kind_; }
    const std::optional<std::string>& tag() const { return tag_; }
    const std::optional<std::string>& serverIp() const { return serverIp_; }
    const std::optional<Protocol>& serverProtocol() const { return serverProtocol_; }
    const std::optional<std::string>& userIp() const { return userIp_; }

    // connected or connecting.
    bool isActive() const { return kind_ == Case::connected || kind_ == Case::connecting; }

    // Same case and every field equal; the member's address takes part.
    bool operator==(const VPNStatus& other) const = default;

    // For log lines: the case name and its values, e.g.
    // connected(tag: "12", serverIp: "192.0.2.1", serverProtocol: ikev2_ipsec, userIp: " ").
    std::string description() const;

private:
    VPNStatus(Case kind, std::optional<std::string> tag, std::optional<std::string> serverIp,
              std::optional<Protocol> serverProtocol)
        : kind_(kind), tag_(std::move(tag)), serverIp_(std::move(serverIp)), serverProtocol_(serverProtocol) {}

    Case kind_ = Case::invalid;
    std::optional<std::string> tag_;
    std::optional<std::string> serverIp_;
    std::optional<Protocol> serverProtocol_;
    std::optional<std::string> userIp_;
};

std::string_view caseName(VPNStatus::Case kind);

}  // namespace orbis
