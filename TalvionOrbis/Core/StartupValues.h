#pragma once

#include <vector>

#include "Core/Environment.h"
#include "Shared/API/AuthMethod.h"
#include "VPN/VPNProtocolType.h"
#include "dispatch/DispatchQueue.h"

namespace orbis {

inline constexpr VPNProtocolType defaultProtocol = VPNProtocolType::automatic;
inline constexpr Environment defaultEnvironment = Environment::prod;

// The serial queue "com.talvion.macos.orbis" and the dispatch group of the IKEv2 path; made once
// on first use, for the life of the process.
platform::SerialQueue& appSerialQueue();
platform::DispatchGroup& appDispatchGroup();

// The sign-in methods the onboarding offers, in order.
const std::vector<AuthMethod>& supportedLoginMethods();

// The rows of the protocol preferences, in order.
const std::vector<VPNProtocolType>& selectableProtocols();

}  // namespace orbis
