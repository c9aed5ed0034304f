/*
 * Holds process-wide objects and fixed lists, each built on the first call and returned by
 * reference, so every caller shares one instance. Initialisation of function-local statics is
 * thread-safe, so the first call may come from any thread.
 */
#include "Core/StartupValues.h"

namespace orbis {

platform::SerialQueue& appSerialQueue() {
    // Never destroyed: work may still be queued while the process exits.
    static auto* queue = new platform::SerialQueue("com.talvion.macos.orbis");
    return *queue;
}

platform::DispatchGroup& appDispatchGroup() {
    // Allocated and never deleted, like the queue, so static destruction at exit cannot take it
    // from work still using it.
    static auto* group = new platform::DispatchGroup();
    return *group;
}

const std::vector<AuthMethod>& supportedLoginMethods() {
    static const std::vector<AuthMethod> methods = {AuthMethod::account, AuthMethod::google, AuthMethod::azureAD,
                                                    AuthMethod::okta};
    return methods;
}

const std::vector<VPNProtocolType>& selectableProtocols() {
    static const std::vector<VPNProtocolType> protocols = {VPNProtocolType::automatic, VPNProtocolType::ikev2,
                                                           VPNProtocolType::ovpnUdp, VPNProtocolType::ovpnTcp};
    return protocols;
}

}  // namespace orbis
