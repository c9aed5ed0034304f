#pragma once

#include <functional>
#include <memory>

namespace orbis {

// Whether the internet is reachable at all (no particular host), asked at the moment of a
// decision. Main thread.
class NetworkReachability {
public:
    virtual ~NetworkReachability() = default;
    virtual bool isReachable() const = 0;
};

// Makes a fresh monitor; null when none can be made (then the network counts as reachable).
using NetworkReachabilityMaker = std::function<std::shared_ptr<NetworkReachability>()>;

}  // namespace orbis
