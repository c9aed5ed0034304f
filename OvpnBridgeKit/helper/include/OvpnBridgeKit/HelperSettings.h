#pragma once

#include <memory>
#include <string>

#include "OvpnBridgeKit/Driver.h"
#include "OvpnBridgeKit/MachineTunnel.h"

namespace OvpnBridgeKit {

// Everything the helper needs to know at start; nothing here comes from a request.
struct HelperSettings {
    std::string socketPath;  // the listening socket (production: HelperInterface::kDefaultSocketPath)
    HelperPaths paths;
    std::string version;     // answered to the version query
    // Besides root, only members of this group may drive the helper (HelperConfiguration); empty:
    // root alone.
    std::string operatorGroup;
    // Who holds the machine's tunnel, shared with the helper's other duty (the IKEv2 relay); none:
    // the OpenVPN service keeps a record of its own.
    std::shared_ptr<MachineTunnel> machineTunnel;
};

}  // namespace OvpnBridgeKit
