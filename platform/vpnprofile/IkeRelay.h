#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "dispatch/DispatchQueue.h"
#include "ipc/Interface.h"
#include "vpnprofile/CharonLink.h"

namespace platform::vpnprofile {

// The privileged helper's relay to charon. charon's VICI socket is root's and authorises nothing
// per call, so the application reaches it only through these entries, which the helper adds to its
// exported interface (behind the helper's own caller admission):
//  - only the application's one connection: the connection name is fixed, every charon message is
//    built from typed values (ConnectionSettings), and the server must parse as an IP address;
//  - the IKEv2 connection belongs to the uid that started it: while it runs, loading, unloading,
//    starting and stopping are refused (notPermitted) for every other uid except root;
//  - a start needs the connection loaded by the same uid, for the same user name;
//  - charon's events about the connection go to the owner's connections through `sendToOwner`.
// Refusals happen before anything reaches charon. charon's calls run on the relay's own serial
// queue, never on the connection's reader thread.
class IkeRelay : public std::enable_shared_from_this<IkeRelay> {
public:
    using SendToOwner = std::function<void(uid_t owner, const std::string& selector, const nlohmann::json& args)>;

    // Whether `caller` may load, unload, start or stop while `owner` started the connection last
    // and `holdsTunnel` tells whether it still runs. By default: anyone when no tunnel runs, else
    // only its owner and root. The helper hands in its one ownership rule for all its connections.
    using MayControl = std::function<bool(uid_t owner, bool holdsTunnel, uid_t caller)>;

    // The machine's one tunnel, which the helper records for all its duties (OpenVPN too):
    // `claim(uid)` answers whether `uid` may start the IKEv2 tunnel now (no other uid's tunnel of
    // any kind exists) and records `uid` as its holder; `settle(uid)` follows once the relay's own
    // state shows that start (activeOwner()) or its refusal. The helper asks activeOwner() whether
    // the tunnel still exists, so neither is called while the relay holds its lock. Unset: the
    // relay's own rule alone.
    struct MachineTunnelHook {
        std::function<bool(uid_t)> claim;
        std::function<void(uid_t)> settle;
    };

    IkeRelay(std::shared_ptr<CharonLink> charon, SendToOwner sendToOwner, std::string queueLabel,
             MachineTunnelHook machineTunnel = {});
    ~IkeRelay();

    // Set before addEntries().
    void setOwnershipRule(MayControl rule) { mayControl_ = std::move(rule); }

    // Adds the relay's selectors (RelayInterface.h) to `interface`.
    void addEntries(ipc::Interface& interface);

    // The uid whose IKEv2 connection runs, if one does.
    std::optional<uid_t> activeOwner() const;
    // Waits until everything queued on the relay's queue has run (tests, shutdown).
    void drain();
    // When the helper stops: ends the running connection (terminate, unload-shared) after what is
    // queued, so that no tunnel outlives the ownership that guards it. Returns when done.
    void stopActiveConnection();

private:
    bool mayAct(const ipc::PeerCredentials& peer) const;
    void forward(const CharonEvent& event);

    std::shared_ptr<CharonLink> charon_;
    SendToOwner sendToOwner_;
    MachineTunnelHook machineTunnel_;
    MayControl mayControl_;
    mutable std::mutex mutex_;
    std::optional<uid_t> owner_;      // who started the connection last
    bool active_ = false;             // a start succeeded (or runs) and the tunnel has not gone down
    std::optional<uid_t> loadedBy_;
    std::optional<ConnectionSettings> loaded_;
    SerialQueue queue_;
};

}  // namespace platform::vpnprofile
