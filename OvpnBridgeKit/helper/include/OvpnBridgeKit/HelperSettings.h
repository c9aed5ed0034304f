#pragma once

#include <string>

#include "OvpnBridgeKit/Driver.h"

namespace OvpnBridgeKit {

// Everything the helper needs to know at start; nothing here comes from a request.
struct HelperSettings {
    std::string socketPath;  // the listening socket (production: HelperInterface::kDefaultSocketPath)
    HelperPaths paths;
    std::string version;     // answered to the version query
    // Besides root, only members of this group may drive the helper (HelperConfiguration); empty:
    // root alone.
    std::string operatorGroup;
};

}  // namespace OvpnBridgeKit
