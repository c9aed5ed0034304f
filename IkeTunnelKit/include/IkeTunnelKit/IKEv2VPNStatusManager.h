#pragma once

#include <memory>
#include <optional>

#include "IkeTunnelKit/IKEv2VPNManagerStatusObserver.h"
#include "IkeTunnelKit/PointerArray.h"

namespace IkeTunnelKit {

// Owns the manager's current status (invalid at first) and its observers, both held weakly.
// Setting the status notifies every live observer in registration order, synchronously on the
// setting thread, then the mirror observers (when any were ever registered) with one mirror of
// the status. No lock beyond the lists' own: registration and status changes must not overlap.
class IKEv2VPNStatusManager {
  public:
    const IKEv2VPNManagerStatus& status() const { return status_; }
    void setStatus(IKEv2VPNManagerStatus status);

    void add(const std::shared_ptr<IKEv2VPNManagerStatusObserver>& observer);
    // Creates the mirror list on first use.
    void add(const std::shared_ptr<ObjCIKEv2VPNManagerStatusObserver>& observer);
    void unregister(const IKEv2VPNManagerStatusObserver* observer);
    // Nothing while the mirror list was never created.
    void unregister(const ObjCIKEv2VPNManagerStatusObserver* observer);

    bool hasObjcObservers() const { return objcObservers_.has_value(); }

  private:
    IKEv2VPNManagerStatus status_;
    PointerArray<IKEv2VPNManagerStatusObserver> observers_;
    std::optional<PointerArray<ObjCIKEv2VPNManagerStatusObserver>> objcObservers_;
};

}  // namespace IkeTunnelKit
