#pragma once

#include "IkeTunnelKit/IKEv2VPNManagerStatus.h"
#include "IkeTunnelKit/ObjcIKEv2VPNManagerStatus.h"

namespace IkeTunnelKit {

// Told about every change of the manager's status, on the thread that set it (and once at
// registration, on the registering thread).
class IKEv2VPNManagerStatusObserver {
  public:
    virtual ~IKEv2VPNManagerStatusObserver() = default;
    virtual void ikev2VPNManagerStatusDidChange(const IKEv2VPNManagerStatus& status) = 0;
};

// The same role for callers that take the status as its plain mirror (state number, error object):
// not called at registration, only on the next change.
class ObjCIKEv2VPNManagerStatusObserver {
  public:
    virtual ~ObjCIKEv2VPNManagerStatusObserver() = default;
    virtual void ikev2VPNManagerStatusDidChange(const ObjcIKEv2VPNManagerStatus& status) = 0;
};

// Told when a connect or reconnect did not come up; may be called on any thread.
class IKEv2VPNManagerDelegate {
  public:
    virtual ~IKEv2VPNManagerDelegate() = default;
    virtual void didFailToConnectToVPN() = 0;
};

}  // namespace IkeTunnelKit
