#pragma once

#include <memory>
#include <string>

#include "IkeTunnelKit/IkeTunnelKitLogger.h"
#include "OvpnBridgeKit/OvpnBridgeKitLogger.h"
#include "VPN/VPNWrapperLogger.h"

namespace orbis {

// The logger the VPN layer and both tunnel libraries receive: every text goes unchanged to the
// application's logger at the same level (their component prefixes are inside the text). It holds
// no state and adds no locking or queue of its own, so it may be called from any thread.
class VPNLogger final : public VPNWrapperLogger,
                        public IkeTunnelKit::IkeTunnelKitLogger,
                        public OvpnBridgeKit::OvpnBridgeKitLogger {
public:
    void info(const std::string& text) override;
    void debug(const std::string& text) override;
    void error(const std::string& text) override;

    VPNLogger() = default;

    // The one instance the VPN factory hands out; made on first use.
    static const std::shared_ptr<VPNLogger>& shared();
};

}  // namespace orbis
