#include "vpnprofile/IkeRelay.h"

#include "diagnostics/Diagnostics.h"
#include "ipc/Message.h"
#include "vpnprofile/RelayInterface.h"

namespace platform::vpnprofile {
namespace {

using ipc::ArgumentError;
using ipc::ArgumentReader;
using ipc::ErrorCode;
using ipc::RemoteError;

RemoteError charonFailure(const CharonError& e) {
    return RemoteError{ErrorCode::failed, e.what(), relay::kCharonErrorDomain, static_cast<std::int64_t>(e.kind())};
}

bool flag(ArgumentReader& args, const char* key) {
    const auto v = args.integer(key);
    if (v != 0 && v != 1) throw ArgumentError(std::string(key) + " must be 0 or 1");
    return v == 1;
}

}  // namespace

IkeRelay::IkeRelay(std::shared_ptr<CharonLink> charon, SendToOwner sendToOwner, std::string queueLabel,
                   MachineTunnelHook machineTunnel)
    : charon_(std::move(charon)),
      sendToOwner_(std::move(sendToOwner)),
      machineTunnel_(std::move(machineTunnel)),
      queue_(std::move(queueLabel)) {}

IkeRelay::~IkeRelay() = default;

void IkeRelay::drain() { queue_.sync([] {}); }

void IkeRelay::stopActiveConnection() {
    queue_.sync([this] {
        {
            std::lock_guard lock(mutex_);
            if (!active_) return;
        }
        try {
            charon_->stop();
        } catch (const CharonError& e) {
            diagnostics::report(diagnostics::Severity::warning,
                                std::string("[vpnprofile] ending the IKEv2 connection failed: ") + e.what());
        }
        std::lock_guard lock(mutex_);
        active_ = false;
    });
}

std::optional<uid_t> IkeRelay::activeOwner() const {
    std::lock_guard lock(mutex_);
    return active_ ? owner_ : std::nullopt;
}

bool IkeRelay::mayAct(const ipc::PeerCredentials& peer) const {
    std::lock_guard lock(mutex_);
    if (mayControl_) return mayControl_(owner_.value_or(0), active_ && owner_.has_value(), peer.uid);
    if (peer.uid == 0) return true;
    return !active_ || owner_ == peer.uid;
}

void IkeRelay::forward(const CharonEvent& event) {
    std::optional<uid_t> owner;
    {
        std::lock_guard lock(mutex_);
        if ((event.kind == CharonEvent::Kind::ikeUpDown && !event.up) || event.kind == CharonEvent::Kind::linkLost) {
            active_ = false;
        }
        owner = owner_;
    }
    if (owner && sendToOwner_) {
        sendToOwner_(*owner, relay::kEvent,
                     {{relay::key::kKind, static_cast<std::int64_t>(event.kind)}, {relay::key::kUp, event.up ? 1 : 0}});
    }
}

void IkeRelay::addEntries(ipc::Interface& interface) {
    namespace K = relay::key;
    std::weak_ptr<IkeRelay> weak = weak_from_this();
    ipc::Permission owner{"owner of the IKEv2 connection", [weak](const ipc::PeerCredentials& peer) {
                              auto self = weak.lock();
                              return self && self->mayAct(peer);
                          }};

    interface.add(relay::kLoadConnection, owner, [weak](const ipc::Call& call, const ipc::Responder& r) {
        ArgumentReader args(call.args);
        ConnectionSettings s;
        s.serverAddress = args.string(K::kServer, 64);
        s.remoteIdentifier = args.string(K::kRemoteIdentifier, 255);
        s.localIdentifier = args.optionalString(K::kLocalIdentifier, 255);
        s.username = args.string(K::kUsername, 255);
        s.ikeProposal = args.string(K::kIkeProposal, 255);
        s.espProposal = args.string(K::kEspProposal, 255);
        const auto lifetime = args.integer(K::kIkeLifetimeMinutes);
        if (lifetime <= 0 || lifetime > 24 * 60 * 7) throw ArgumentError("ikeLifetimeMinutes out of range");
        s.ikeLifetimeMinutes = static_cast<unsigned>(lifetime);
        s.trustRootPem = args.string(K::kTrustRoot, relay::kMaxTrustRootLength);
        s.udpEncapsulation = flag(args, K::kUdpEncapsulation);
        args.finish();
        if (auto error = validationError(s)) throw ArgumentError(*error);
        auto self = weak.lock();
        if (!self) return;
        const uid_t caller = call.peer.uid;
        self->queue_.async([self, s, caller, r] {
            try {
                self->charon_->loadConnection(s);
                std::lock_guard lock(self->mutex_);
                self->loaded_ = s;
                self->loadedBy_ = caller;
                r.reply();
            } catch (const CharonError& e) {
                r.fail(charonFailure(e));
            }
        });
    });

    interface.add(relay::kUnloadConnection, owner, [weak](const ipc::Call& call, const ipc::Responder& r) {
        ArgumentReader(call.args).finish();
        auto self = weak.lock();
        if (!self) return;
        self->queue_.async([self, r] {
            try {
                self->charon_->unloadConnection();
                std::lock_guard lock(self->mutex_);
                self->loaded_.reset();
                self->loadedBy_.reset();
                r.reply();
            } catch (const CharonError& e) {
                r.fail(charonFailure(e));
            }
        });
    });

    interface.add(relay::kStart, owner, [weak](const ipc::Call& call, const ipc::Responder& r) {
        ArgumentReader args(call.args);
        const auto username = args.string(K::kUsername, 255);
        const auto password = args.string(K::kPassword, relay::kMaxPasswordLength);
        args.finish();
        if (password.find('\0') != std::string::npos) throw ArgumentError("the password holds a NUL character");
        auto self = weak.lock();
        if (!self) return;
        const uid_t caller = call.peer.uid;
        // The machine has one tunnel: another uid's, of either kind, refuses this start.
        if (self->machineTunnel_.claim && !self->machineTunnel_.claim(caller)) {
            r.fail({ErrorCode::notPermitted, "not permitted: the machine's tunnel belongs to another user", "", 0});
            return;
        }
        struct Settle {
            const MachineTunnelHook& hook;
            uid_t uid;
            ~Settle() {
                if (hook.settle) hook.settle(uid);
            }
        } settle{self->machineTunnel_, caller};
        {
            std::lock_guard lock(self->mutex_);
            if (!self->loaded_ || (self->loadedBy_ != caller && caller != 0)) {
                throw ArgumentError("no connection loaded by this user");
            }
            if (self->loaded_->username != username) throw ArgumentError("the user name is not the loaded connection's");
            self->owner_ = caller;
            self->active_ = true;
        }
        self->queue_.async([self, username, password, r] {
            try {
                self->charon_->subscribe([weak = std::weak_ptr<IkeRelay>(self)](const CharonEvent& event) {
                    if (auto relay = weak.lock()) relay->forward(event);
                });
                self->charon_->start(username, password);
                r.reply();
            } catch (const CharonError& e) {
                {
                    std::lock_guard lock(self->mutex_);
                    self->active_ = false;
                }
                r.fail(charonFailure(e));
            }
        });
    });

    interface.add(relay::kStop, owner, [weak](const ipc::Call& call, const ipc::Responder& r) {
        ArgumentReader(call.args).finish();
        auto self = weak.lock();
        if (!self) return;
        self->queue_.async([self, r] {
            try {
                self->charon_->stop();
                {
                    std::lock_guard lock(self->mutex_);
                    self->active_ = false;
                }
                r.reply();
            } catch (const CharonError& e) {
                r.fail(charonFailure(e));
            }
        });
    });
}

}  // namespace platform::vpnprofile
