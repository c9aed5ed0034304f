#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "dispatch/DispatchQueue.h"
#include "ipc/Interface.h"
#include "vpnprofile/CharonLink.h"
#include "vpnprofile/TrustRoots.h"

namespace platform::vpnprofile {

class ViciCharonLink;

// The privileged helper's relay to charon. charon's VICI socket is root's and authorises nothing
// per call, so the application reaches it only through these entries, which the helper adds to its
// exported interface (behind the helper's own caller admission):
//  - only the application's connection, one per uid: charon knows it, its secret and its SA by a
//    name that carries the owner's uid (relayConnectionName), every charon message is built from
//    typed values (ConnectionSettings), and the server must parse as an IP address;
//  - the trust root of a load must be one of the helper's configured roots (TrustRoots); charon
//    gets the helper's copy of it, never the caller's bytes;
//  - the IKEv2 tunnel belongs to the uid that started it: while it runs (from the start until
//    charon holds no SA of it), loading, unloading, starting and stopping are refused
//    (notPermitted) for every other uid except root;
//  - a start loads the caller's own settings again, its secret and the initiate as one step on the
//    relay's queue, checked again there; it is answered once charon has begun, and its outcome
//    arrives as events. A start that fails leaves nothing of it in charon;
//  - one pending call per connection: another is refused with `busy` at once;
//  - charon's events about a uid's connection go to that uid's connections through `sendToOwner`;
//  - every action is logged with the caller's uid and pid, the server and the outcome.
// charon's calls run on the relay's own serial queue, never on the connection's reader thread.
class IkeRelay : public std::enable_shared_from_this<IkeRelay> {
public:
    using SendToOwner = std::function<void(uid_t owner, const std::string& selector, const nlohmann::json& args)>;

    // Whether `caller` may load, unload, start or stop while `owner` started the tunnel last and
    // `holdsTunnel` tells whether it still runs. By default: anyone when no tunnel runs, else only
    // its owner and root. The helper hands in its one ownership rule for all its connections.
    using MayControl = std::function<bool(uid_t owner, bool holdsTunnel, uid_t caller)>;
    using Log = std::function<void(const std::string& line)>;

    // The machine's one tunnel, which the helper records for all its duties (OpenVPN too):
    // `claim(uid)` answers whether `uid` may start the IKEv2 tunnel now (no other uid's tunnel of
    // any kind exists) and records `uid` as its holder; `settle(uid)` follows once the relay's own
    // state shows that start (activeOwner()) or its refusal. Both run in the start step on the
    // relay's queue, never under the relay's lock, since the helper asks activeOwner() whether the
    // tunnel still exists while it holds its record's lock. Unset: the relay's own rule alone.
    struct MachineTunnelHook {
        std::function<bool(uid_t)> claim;
        std::function<void(uid_t)> settle;
    };

    IkeRelay(std::string charonSocket, SendToOwner sendToOwner, std::string queueLabel,
             MachineTunnelHook machineTunnel = {});
    ~IkeRelay();

    // Set before addEntries().
    void setOwnershipRule(MayControl rule) { mayControl_ = std::move(rule); }
    // The roots a load may name; none (the default) refuses every load.
    void setTrustRoots(TrustRoots roots) { trustRoots_ = std::move(roots); }
    // Where the relay's lines go (the helper's log); the platform's diagnostics by default.
    void setLog(Log log) { log_ = std::move(log); }

    // Adds the relay's selectors (RelayInterface.h) to `interface`.
    void addEntries(ipc::Interface& interface);

    // The uid whose IKEv2 tunnel runs or is being set up, if one does.
    std::optional<uid_t> activeOwner() const;
    // Waits until everything queued on the relay's queue has run (tests, shutdown).
    void drain();
    // Ends everything of ours an earlier helper left in charon (SAs, connections, secrets): at
    // start, since no one would own it; and when the helper stops, so that no tunnel outlives the
    // ownership that guards it. Returns when done.
    void endLeftovers();
    // From now on no start is taken (the helper is stopping).
    void refuseStarts();

private:
    enum class Tunnel { none, connecting, up };
    struct Refusal;

    bool mayAct(uid_t caller) const;
    ViciCharonLink& linkFor(uid_t uid);
    // Queues `work` for the caller of `call`, at most one per connection; answers and logs.
    void submit(const ipc::Call& call, const ipc::Responder& r, std::string action, std::optional<std::string> server,
                std::function<void()> work);
    void onEvent(uid_t uid, const CharonEvent& event);
    // After a down event: once charon holds no SA of `uid`'s connection, its tunnel is over and
    // its secret and connection go.
    void settle(uid_t uid);
    void endQuietly(uid_t uid, bool unloadConnection);
    std::optional<std::string> serverOf(uid_t uid) const;
    void log(const std::string& line) const;

    std::string charonSocket_;
    SendToOwner sendToOwner_;
    MachineTunnelHook machineTunnel_;
    MayControl mayControl_;
    TrustRoots trustRoots_;
    Log log_;
    mutable std::mutex mutex_;
    std::optional<uid_t> owner_;                    // who started the tunnel last
    Tunnel tunnel_ = Tunnel::none;
    std::map<uid_t, ConnectionSettings> loaded_;    // each uid's last load, as charon got it
    std::set<const ipc::Connection*> pending_;      // connections with a call queued or running
    bool refuseStarts_ = false;
    std::map<uid_t, std::shared_ptr<ViciCharonLink>> links_;  // used on the queue only
    SerialQueue queue_;
};

}  // namespace platform::vpnprofile
