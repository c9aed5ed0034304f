#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace platform::vpnprofile {

// The status of the system VPN connection, with the values the application expects.
enum class VpnStatus { invalid = 0, disconnected = 1, connecting = 2, connected = 3, reasserting = 4, disconnecting = 5 };
const char* toString(VpnStatus status);

// The platform's VPN error codes.
enum class VpnErrorCode {
    configurationInvalid = 1,
    configurationDisabled = 2,
    connectionFailed = 3,
    configurationStale = 4,
    configurationReadWriteFailed = 5,
    configurationUnknown = 6,
};

struct VpnError {
    static constexpr const char* kDomain = "NEVPNErrorDomain";
    VpnErrorCode code = VpnErrorCode::configurationUnknown;
    std::string message;  // for logs; never holds a secret

    int numericCode() const { return static_cast<int>(code); }
    bool operator==(const VpnError&) const = default;
};

// Security association algorithms, with the platform's numbering.
enum class EncryptionAlgorithm { des = 1, tripleDes = 2, aes128 = 3, aes256 = 4, aes128Gcm = 5, aes256Gcm = 6, chaCha20Poly1305 = 7 };
enum class IntegrityAlgorithm { sha96 = 1, sha160 = 2, sha256 = 3, sha384 = 4, sha512 = 5 };
enum class DiffieHellmanGroup {
    invalid = 0, group1 = 1, group2 = 2, group5 = 5, group14 = 14, group15 = 15, group16 = 16, group17 = 17,
    group18 = 18, group19 = 19, group20 = 20, group21 = 21, group31 = 31,
};

struct SecurityAssociationParameters {
    EncryptionAlgorithm encryptionAlgorithm = EncryptionAlgorithm::aes256;
    IntegrityAlgorithm integrityAlgorithm = IntegrityAlgorithm::sha256;
    DiffieHellmanGroup diffieHellmanGroup = DiffieHellmanGroup::group14;
    int lifetimeMinutes = 1440;
    bool operator==(const SecurityAssociationParameters&) const = default;
};

// strongSwan proposal strings for the parameters; none when the combination has no proposal.
std::optional<std::string> ikeProposal(const SecurityAssociationParameters& parameters);
std::optional<std::string> espProposal(const SecurityAssociationParameters& parameters);

// The IKEv2 settings of the profile.
struct IKEv2Protocol {
    std::string serverAddress;
    std::optional<std::string> remoteIdentifier;
    std::optional<std::string> localIdentifier;
    std::string username;
    std::vector<std::uint8_t> passwordReference;  // a keychain reference; the password itself is never stored
    bool useExtendedAuthentication = false;
    bool disconnectOnSleep = false;
    SecurityAssociationParameters ikeSecurityAssociationParameters;
    SecurityAssociationParameters childSecurityAssociationParameters;
    bool operator==(const IKEv2Protocol&) const = default;
};

// An on-demand rule. Rules carry no match criteria here, so the first rule of the list decides.
struct OnDemandRule {
    enum class Action { connect = 1, disconnect = 2, evaluateConnection = 3, ignore = 4 };
    Action action = Action::connect;
    bool operator==(const OnDemandRule&) const = default;
};

// The whole saved profile.
struct ProfileRecord {
    std::optional<std::string> localizedDescription;
    std::optional<IKEv2Protocol> protocolConfiguration;
    std::vector<OnDemandRule> onDemandRules;
    bool onDemandEnabled = false;
    bool enabled = false;
    bool operator==(const ProfileRecord&) const = default;
};

// The profile file's JSON. fromJson() is strict: unknown keys, wrong types and values outside the
// enumerations throw std::invalid_argument.
nlohmann::json toJson(const ProfileRecord& record);
ProfileRecord profileFromJson(const nlohmann::json& json);

}  // namespace platform::vpnprofile
