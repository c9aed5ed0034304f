/*
 * Lets local users run an IKEv2 tunnel in charon through IPC calls, with one tunnel for the
 * machine and a separate charon connection for each uid. A call's arguments are read on arrival;
 * submit() then admits one pending call per IPC connection and puts the work on the relay's queue,
 * where permission is checked. Charon's events enter through onEvent() and go on to the owner,
 * those that end a tunnel only after settle() has run on the queue. The owner, the tunnel state
 * and the loaded settings are guarded by mutex_, which is released before charon is asked.
 */
#include "vpnprofile/IkeRelay.h"

#include "diagnostics/Diagnostics.h"
#include "ipc/Connection.h"
#include "ipc/Message.h"
#include "vpnprofile/RelayInterface.h"
#include "vpnprofile/ViciCharonLink.h"

namespace platform::vpnprofile {
namespace {

using ipc::ArgumentError;
using ipc::ArgumentReader;
using ipc::ErrorCode;
using ipc::RemoteError;

// The kind travels as a number beside charon's error domain, so the receiver can tell unreachable
// (0), refused (1) and failed (2) apart although the code is ErrorCode::failed for all three.
RemoteError charonFailure(const CharonError& e) {
    return RemoteError{ErrorCode::failed, e.what(), relay::kCharonErrorDomain, static_cast<std::int64_t>(e.kind())};
}

bool flag(ArgumentReader& args, const char* key) {
    const auto v = args.integer(key);
    if (v != 0 && v != 1) throw ArgumentError(std::string(key) + " must be 0 or 1");
    return v == 1;
}

}  // namespace

// A call refused on the relay's queue, answered with `error`.
struct IkeRelay::Refusal {
    // Thrown by work on the queue and sent by submit() as it is, so a refusal carries its own code
    // and domain; an ArgumentError would become badArguments.
    RemoteError error;
};

IkeRelay::IkeRelay(std::string charonSocket, SendToOwner sendToOwner, std::string queueLabel,
                   MachineTunnelHook machineTunnel)
    : charonSocket_(std::move(charonSocket)),
      sendToOwner_(std::move(sendToOwner)),
      machineTunnel_(std::move(machineTunnel)),
      queue_(std::move(queueLabel)) {}

IkeRelay::~IkeRelay() = default;

void IkeRelay::log(const std::string& line) const {
    if (log_) {
        log_(line);
    } else {
        diagnostics::report(diagnostics::Severity::info, "[vpnprofile] " + line);
    }
}

void IkeRelay::drain() { queue_.sync([] {}); }

// The flag is read when a start's work begins on the queue: starts still queued are refused, one
// already past the check goes on. Loads, unloads and stops are not affected.
void IkeRelay::refuseStarts() {
    std::lock_guard lock(mutex_);
    refuseStarts_ = true;
}

void IkeRelay::endLeftovers() {
    queue_.sync([this] {
        // Copied out so that the lock is free while charon is asked: onEvent() may need it on the
        // link's thread meanwhile.
        std::optional<uid_t> running;
        {
            std::lock_guard lock(mutex_);
            if (tunnel_ != Tunnel::none) running = owner_;
        }
        if (running) {
            endQuietly(*running, true);
            log("IKEv2 relay ended the tunnel of uid " + std::to_string(*running));
        }
        try {
            for (const auto& line : ViciCharonLink::endLeftovers(charonSocket_)) log("IKEv2 relay ended a leftover " + line);
        } catch (const CharonError& e) {
            log(std::string("IKEv2 relay could not end leftovers in charon: ") + e.what());
        }
        // Cleared even when charon could not be reached. With loaded_ empty, each user has to load
        // a connection again before the next start.
        std::lock_guard lock(mutex_);
        tunnel_ = Tunnel::none;
        loaded_.clear();
    });
}

// owner_ keeps its uid after a tunnel has ended, so tunnel_ decides: owner 1000 with Tunnel::none
// gives no owner.
std::optional<uid_t> IkeRelay::activeOwner() const {
    std::lock_guard lock(mutex_);
    return tunnel_ != Tunnel::none ? owner_ : std::nullopt;
}

bool IkeRelay::mayAct(uid_t caller) const {
    std::lock_guard lock(mutex_);
    const bool holds = tunnel_ != Tunnel::none && owner_.has_value();
    // A mayControl_ that is set replaces the rule below. It must go by `holds`, since the uid
    // passed is a former owner's or 0 when no tunnel is held, and it must not wait for anything
    // that needs mutex_, held here. By the rule below, with 1000 holding the tunnel, 1000 and root
    // may act and 1001 may not.
    if (mayControl_) return mayControl_(owner_.value_or(0), holds, caller);
    return caller == 0 || !holds || owner_ == caller;
}

std::optional<std::string> IkeRelay::serverOf(uid_t uid) const {
    std::lock_guard lock(mutex_);
    auto it = loaded_.find(uid);
    if (it == loaded_.end()) return std::nullopt;
    return it->second.serverAddress;
}

// Makes the link at first use and keeps it for the uid's later calls. links_ is not guarded by
// mutex_, so this may be called on the relay's queue only.
ViciCharonLink& IkeRelay::linkFor(uid_t uid) {
    auto& link = links_[uid];
    if (!link) link = std::make_shared<ViciCharonLink>(charonSocket_, relayConnectionName(uid));
    return *link;
}

// Logs charon's failures and does not throw them, so the unload is tried even when the stop
// failed, and a caller that cleans up after an error can still report that error.
void IkeRelay::endQuietly(uid_t uid, bool unloadConnection) {
    auto& link = linkFor(uid);
    try {
        link.stop();
    } catch (const CharonError& e) {
        log("IKEv2 relay could not end the connection of uid " + std::to_string(uid) + ": " + e.what());
    }
    if (!unloadConnection) return;
    try {
        link.unloadConnection();
    } catch (const CharonError& e) {
        log("IKEv2 relay could not unload the connection of uid " + std::to_string(uid) + ": " + e.what());
    }
}

void IkeRelay::submit(const ipc::Call& call, const ipc::Responder& r, std::string action,
                      std::optional<std::string> server, std::function<void()> work) {
    const uid_t uid = call.peer.uid;
    const pid_t pid = call.peer.pid;
    auto describe = [uid, pid, action](const std::optional<std::string>& server) {
        return "IKEv2 " + action + " by uid " + std::to_string(uid) + " (pid " + std::to_string(pid) + ")" +
               (server ? ", server " + *server : std::string()) + ": ";
    };
    const ipc::Connection* key = call.connection.get();
    {
        std::lock_guard lock(mutex_);
        // The mark is per IPC connection, not per uid: a second call on the same connection is
        // answered busy at once, while calls on other connections queue up.
        if (!pending_.insert(key).second) {
            log(describe(server) + "refused, busy");
            r.fail(RemoteError{ErrorCode::busy, "an earlier IKEv2 call of this connection is still pending", {}, 0});
            return;
        }
    }
    // The connection object stays alive until its pending mark is gone, so no other takes its place.
    queue_.async([self = shared_from_this(), connection = call.connection, key, uid, r, describe, server,
                  work = std::move(work)] {
        std::optional<RemoteError> error;
        std::string outcome = "done";
        try {
            // Asked here and not at admission, because work queued earlier may have changed who
            // holds the tunnel.
            if (!self->mayAct(uid)) {
                throw Refusal{{ErrorCode::notPermitted, "the IKEv2 connection belongs to another user", {}, 0}};
            }
            work();
        } catch (const Refusal& refusal) {
            error = refusal.error;
            outcome = "refused, " + refusal.error.message;
        } catch (const ArgumentError& e) {
            error = RemoteError{ErrorCode::badArguments, e.what(), {}, 0};
            outcome = std::string("refused, ") + e.what();
        } catch (const CharonError& e) {
            error = charonFailure(e);
            outcome = std::string("failed, ") + e.what();
        }
        {
            std::lock_guard lock(self->mutex_);
            self->pending_.erase(key);
        }
        // Looked up after the work, for calls that name no server: a start logs the one loaded
        // earlier, a successful unload none, as its entry is gone by then.
        self->log(describe(server ? server : self->serverOf(uid)) + outcome);
        // Answered after the pending mark is gone: the caller's next call may follow at once.
        if (error) {
            r.fail(*error);
        } else {
            r.reply();
        }
    });
}

void IkeRelay::onEvent(uid_t uid, const CharonEvent& event) {
    const bool up = (event.kind == CharonEvent::Kind::ikeUpDown || event.kind == CharonEvent::Kind::childUpDown) && event.up;
    // A child going down is neither up nor ended, and neither are rekeys: they are passed on
    // without touching the relay's state. Only the loss of the IKE connection, a failed connect or
    // a lost link leads to cleaning up.
    const bool ended = (event.kind == CharonEvent::Kind::ikeUpDown && !event.up) ||
                       event.kind == CharonEvent::Kind::connectFailed || event.kind == CharonEvent::Kind::linkLost;
    if (up) {
        // charon says whose tunnel runs: the uid its name carries.
        std::lock_guard lock(mutex_);
        owner_ = uid;
        tunnel_ = Tunnel::up;
    }
    nlohmann::json args{{relay::key::kKind, static_cast<std::int64_t>(event.kind)}, {relay::key::kUp, event.up ? 1 : 0}};
    if (!event.reason.empty()) args[relay::key::kReason] = event.reason;
    if (ended) {
        // The owner hears of the end once nothing of the tunnel is left in charon.
        log("IKEv2 tunnel of uid " + std::to_string(uid) + ": charon reports " + toString(event.kind) +
            (event.reason.empty() ? "" : " (the gateway refused: " + event.reason + ")"));
        // Cleaning up calls charon, which blocks, and uses links_, so it is left to the queue and
        // does not run on the link's event thread.
        queue_.async([self = shared_from_this(), uid, args] {
            self->settle(uid);
            if (self->sendToOwner_) self->sendToOwner_(uid, relay::kEvent, args);
        });
        return;
    }
    if (sendToOwner_) sendToOwner_(uid, relay::kEvent, args);
}

void IkeRelay::settle(uid_t uid) {
    auto& link = linkFor(uid);
    // A start whose initiate charon has not answered yet ends by that answer, which tells the
    // owner how it ended and the gateway's reason: an IKE_SA that goes down first (a gateway that
    // refuses the member) must not cut it short. Its answer settles then.
    if (link.isStarting()) return;
    // The event may be old by now: when uid 1000 has started again before this ran, the new
    // association is found here and must not be torn down.
    try {
        if (link.hasSecurityAssociation()) return;  // a later start of the same uid runs
    } catch (const CharonError&) {
        // charon is gone, and its SAs with it.
    }
    {
        std::lock_guard lock(mutex_);
        // Another uid may have taken the tunnel since; then its state stays, and only this uid's
        // own connection is removed below.
        if (owner_ == uid) tunnel_ = Tunnel::none;
    }
    // Only charon's copy is unloaded. The entry in loaded_ stays, so the user can start again
    // without a new load.
    endQuietly(uid, true);
}

void IkeRelay::addEntries(ipc::Interface& interface) {
    namespace K = relay::key;
    std::weak_ptr<IkeRelay> weak = weak_from_this();
    // Every call is admitted here and checked on the queue, so that refusals are logged too; so
    // are arguments refused before anything is queued.
    const auto any = ipc::Permission::anyCaller();
    // Covers what a handler throws before its work is queued, and throws it on after logging.
    // Errors of the queued work are caught and logged by submit().
    auto logged = [weak](const char* action, ipc::Interface::Handler handler) {
        return [weak, action, handler = std::move(handler)](const ipc::Call& call, const ipc::Responder& r) {
            try {
                handler(call, r);
            } catch (const ArgumentError& e) {
                if (auto self = weak.lock()) {
                    self->log(std::string("IKEv2 ") + action + " by uid " + std::to_string(call.peer.uid) + " (pid " +
                              std::to_string(call.peer.pid) + "): refused, " + e.what());
                }
                throw;
            }
        };
    };

    interface.add(relay::kLoadConnection, any, logged("load", [weak](const ipc::Call& call, const ipc::Responder& r) {
        auto self = weak.lock();
        if (!self) return;
        ArgumentReader args(call.args);
        ConnectionSettings s;
        s.serverAddress = args.string(K::kServer, 64);
        s.remoteIdentifier = args.string(K::kRemoteIdentifier, 255);
        s.localIdentifier = args.optionalString(K::kLocalIdentifier, 255);
        s.username = args.string(K::kUsername, 255);
        s.ikeProposal = args.string(K::kIkeProposal, 255);
        s.espProposal = args.string(K::kEspProposal, 255);
        const auto lifetime = args.integer(K::kIkeLifetimeMinutes);
        // At most 10080 minutes, one week. Checked before the cast, which would turn -1 into a
        // huge unsigned lifetime.
        if (lifetime <= 0 || lifetime > 24 * 60 * 7) throw ArgumentError("ikeLifetimeMinutes out of range");
        s.ikeLifetimeMinutes = static_cast<unsigned>(lifetime);
        s.trustRootPem = args.string(K::kTrustRoot, relay::kMaxTrustRootLength);
        s.udpEncapsulation = flag(args, K::kUdpEncapsulation);
        args.finish();
        if (auto error = validationError(s)) throw ArgumentError(*error);
        const uid_t caller = call.peer.uid;
        self->submit(call, r, "load", s.serverAddress, [self, s, caller]() mutable {
            auto root = self->trustRoots_.match(s.trustRootPem);
            if (!root) throw ArgumentError("the trust root is not one of the helper's IKEv2 roots");
            // From here on the text that match() returned is used, for charon and for loaded_, not
            // the caller's own.
            s.trustRootPem = *root;
            self->linkFor(caller).loadConnection(s);
            // Reached only when charon took the settings; after a failure the uid's earlier entry
            // remains.
            std::lock_guard lock(self->mutex_);
            self->loaded_[caller] = s;
        });
    }));

    interface.add(relay::kUnloadConnection, any, logged("unload", [weak](const ipc::Call& call, const ipc::Responder& r) {
        auto self = weak.lock();
        if (!self) return;
        ArgumentReader(call.args).finish();
        const uid_t caller = call.peer.uid;
        self->submit(call, r, "unload", std::nullopt, [self, caller] {
            self->linkFor(caller).unloadConnection();
            std::lock_guard lock(self->mutex_);
            self->loaded_.erase(caller);
        });
    }));

    interface.add(relay::kStart, any, logged("start", [weak](const ipc::Call& call, const ipc::Responder& r) {
        auto self = weak.lock();
        if (!self) return;
        ArgumentReader args(call.args);
        const auto username = args.string(K::kUsername, 255);
        const auto password = args.string(K::kPassword, relay::kMaxPasswordLength);
        args.finish();
        if (password.find('\0') != std::string::npos) throw ArgumentError("the password holds a NUL character");
        const uid_t caller = call.peer.uid;
        self->submit(call, r, "start", std::nullopt, [self, caller, username, password] {
            ConnectionSettings settings;
            std::optional<uid_t> previous;
            {
                std::lock_guard lock(self->mutex_);
                if (self->refuseStarts_) {
                    // Told as charon's unreachable, so to the caller it is the same kind of
                    // failure as a charon that does not answer.
                    throw Refusal{{ErrorCode::failed, "The helper is stopping.", relay::kCharonErrorDomain,
                                   static_cast<std::int64_t>(CharonError::Kind::unreachable)}};
                }
            }
            // The machine has one tunnel: another uid's, of either kind, refuses this start. The
            // claim is settled once the relay's state shows this start or its failure (the guard
            // runs after every path below), never under the relay's lock.
            const auto& hook = self->machineTunnel_;
            if (hook.claim && !hook.claim(caller)) {
                throw Refusal{{ErrorCode::notPermitted, "not permitted: the machine's tunnel belongs to another user", {}, 0}};
            }
            // Made only after the claim was granted, so a refused claim is not settled.
            struct Settle {
                const MachineTunnelHook& hook;
                uid_t uid;
                ~Settle() {
                    if (hook.settle) hook.settle(uid);
                }
            } settle{hook, caller};
            {
                std::lock_guard lock(self->mutex_);
                auto it = self->loaded_.find(caller);
                if (it == self->loaded_.end()) throw ArgumentError("no connection loaded by this user");
                if (it->second.username != username) throw ArgumentError("the user name is not the loaded connection's");
                settings = it->second;
                if (self->tunnel_ != Tunnel::none) previous = self->owner_;
            }
            // One tunnel for the machine: root's start ends another uid's; anyone's ends its own
            // earlier one (never two SAs of one owner).
            if (previous && *previous != caller) self->endQuietly(*previous, true);
            auto& link = self->linkFor(caller);
            try {
                // The order matters. The uid's earlier association ends first; the settings are
                // loaded again because settle() or a failed start may have unloaded them from
                // charon; the subscription comes before the start, so that no event of it is
                // missed.
                link.stop();
                link.loadConnection(settings);
                // The relay keeps the link in links_, so a strong pointer in the link's handler
                // could keep both alive for good.
                link.subscribe([weak = std::weak_ptr<IkeRelay>(self), caller](const CharonEvent& event) {
                    if (auto relay = weak.lock()) relay->onEvent(caller, event);
                });
                {
                    std::lock_guard lock(self->mutex_);
                    // Set before start(): an up event can come on the link's thread before start()
                    // returns, and writing connecting after it would hide a running tunnel.
                    self->owner_ = caller;
                    self->tunnel_ = Tunnel::connecting;
                }
                link.start(username, password);
            } catch (const CharonError&) {
                // Nothing of a failed start stays in charon.
                self->endQuietly(caller, true);
                std::lock_guard lock(self->mutex_);
                if (self->owner_ == caller) self->tunnel_ = Tunnel::none;
                throw;
            }
        });
    }));

    interface.add(relay::kStop, any, logged("stop", [weak](const ipc::Call& call, const ipc::Responder& r) {
        auto self = weak.lock();
        if (!self) return;
        ArgumentReader(call.args).finish();
        const uid_t caller = call.peer.uid;
        self->submit(call, r, "stop", std::nullopt, [self, caller] {
            uid_t whose = caller;
            {
                std::lock_guard lock(self->mutex_);
                // Root may end any uid's tunnel; everyone else only their own connection's.
                if (caller == 0 && self->owner_ && self->tunnel_ != Tunnel::none) whose = *self->owner_;
            }
            // When this throws, the state below stays as it was, so the tunnel still counts as
            // held and a stop can be tried again. After a success the settings stay in loaded_ for
            // the next start.
            self->linkFor(whose).stop();
            std::lock_guard lock(self->mutex_);
            if (self->owner_ == whose) self->tunnel_ = Tunnel::none;
        });
    }));
}

}  // namespace platform::vpnprofile
