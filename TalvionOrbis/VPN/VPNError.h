#pragma once

#include <string_view>

namespace orbis {

// Why a connect run could not start or went on no further. Never shown to the member: the run's
// entry checks are logged by case name, an error inside a try ends the run.
enum class VPNError {
    noNetwork,                // the network is unreachable when a run starts
    usedDoesNotExist,         // no member is stored
    credentialsDoesNotExist,  // the member has no VPN credentials
    serviceIsNotAvailable,    // the member has no VPN service
    serviceIsExpired,         // the VPN service has expired
    noAvailableServers,       // no server or technology is left for the run
    invalidConfiguration,     // a driver cannot build its connection request
};

constexpr std::string_view caseName(VPNError error) {
    switch (error) {
        case VPNError::noNetwork: return "noNetwork";
        case VPNError::usedDoesNotExist: return "usedDoesNotExist";
        case VPNError::credentialsDoesNotExist: return "credentialsDoesNotExist";
        case VPNError::serviceIsNotAvailable: return "serviceIsNotAvailable";
        case VPNError::serviceIsExpired: return "serviceIsExpired";
        case VPNError::noAvailableServers: return "noAvailableServers";
        case VPNError::invalidConfiguration: return "invalidConfiguration";
    }
    return "invalidConfiguration";
}

}  // namespace orbis
