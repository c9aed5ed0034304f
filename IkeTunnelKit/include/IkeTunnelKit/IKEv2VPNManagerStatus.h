#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "IkeTunnelKit/IKEv2VPNManagerError.h"

namespace IkeTunnelKit {

// The IKEv2 connection's status as the library reports it. Every case but `invalid` carries the
// server address and the caller's tag of the connection it describes; `connected` may carry the
// time the tunnel came up, `error` the kind of failure. Fields that do not belong to a case are
// always empty, so the factories are the way to make one.
class IKEv2VPNManagerStatus {
public:
    enum class Case { disconnected, connecting, connected, reasserting, disconnecting, error, invalid };
    using Date = std::chrono::system_clock::time_point;

    IKEv2VPNManagerStatus() = default;  // invalid

    static IKEv2VPNManagerStatus invalid() { return {}; }
    static IKEv2VPNManagerStatus disconnected(std::optional<std::string> serverIp, std::optional<std::string> tag);
    static IKEv2VPNManagerStatus connecting(std::optional<std::string> serverIp, std::optional<std::string> tag);
    static IKEv2VPNManagerStatus connected(std::optional<std::string> serverIp, std::optional<std::string> tag,
                                           std::optional<Date> connectedDate);
    static IKEv2VPNManagerStatus reasserting(std::optional<std::string> serverIp, std::optional<std::string> tag);
    static IKEv2VPNManagerStatus disconnecting(std::optional<std::string> serverIp, std::optional<std::string> tag);
    static IKEv2VPNManagerStatus error(std::optional<std::string> serverIp, std::optional<std::string> tag,
                                       IKEv2VPNManagerError error);

    Case kind() const { return kind_; }
    const std::optional<std::string>& serverIp() const { return serverIp_; }
    const std::optional<std::string>& tag() const { return tag_; }
    const std::optional<Date>& connectedDate() const { return connectedDate_; }
    // Present only for the error case.
    std::optional<IKEv2VPNManagerError> failure() const { return failure_; }

    // Same case and every value of that case equal (absent equals only absent).
    bool operator==(const IKEv2VPNManagerStatus& other) const = default;

private:
    IKEv2VPNManagerStatus(Case kind, std::optional<std::string> serverIp, std::optional<std::string> tag)
        : kind_(kind), serverIp_(std::move(serverIp)), tag_(std::move(tag)) {}

    Case kind_ = Case::invalid;
    std::optional<std::string> serverIp_;
    std::optional<std::string> tag_;
    std::optional<Date> connectedDate_;
    std::optional<IKEv2VPNManagerError> failure_;
};

std::string_view caseName(IKEv2VPNManagerStatus::Case kind);

}  // namespace IkeTunnelKit
