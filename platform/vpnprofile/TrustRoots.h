#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::vpnprofile {

// The IKEv2 gateways' roots the privileged helper accepts, from its settings file. A
// caller's load names its root as PEM; the relay passes charon only a configured root equal to it,
// in the helper's own encoding, so that no caller decides whom the machine's traffic may go to and
// no caller's bytes are parsed by charon as a root. Parsed and compared with OpenSSL.
class TrustRoots {
public:
    TrustRoots() = default;
    // Each text must be one PEM X.509 CA certificate; throws std::invalid_argument naming the first
    // that is not.
    static TrustRoots fromPem(const std::vector<std::string>& pems);

    // The configured root that `callerPem` names (exactly one PEM certificate and nothing but white
    // space around it), as the helper's own PEM; none when it is not one of them or does not parse.
    std::optional<std::string> match(const std::string& callerPem) const;
    bool empty() const { return der_.empty(); }
    std::size_t size() const { return der_.size(); }

private:
    std::vector<std::string> der_;
    std::vector<std::string> pem_;
};

}  // namespace platform::vpnprofile
