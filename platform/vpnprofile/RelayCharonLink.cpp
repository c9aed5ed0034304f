/*
 * Carries each charon operation to the privileged helper as a blocking request on one reused
 * connection, and turns the helper's events back into CharonEvents. Every operation goes through
 * call(), which takes the live connection or opens one, sends the selector with its JSON arguments
 * and sleeps until the answer or the timeout. Errors come back as CharonError. The subscriber's
 * handler sits in a shared holder that outlasts single connections, so a reconnect needs no new
 * subscription. mutex_ guards both the connection and the handler.
 */
#include "vpnprofile/RelayCharonLink.h"

#include <condition_variable>
#include <system_error>

#include "diagnostics/Diagnostics.h"
#include "dispatch/DispatchQueue.h"
#include "vpnprofile/RelayInterface.h"

namespace platform::vpnprofile {

RelayCharonLink::RelayCharonLink(std::string helperSocketPath, InstallHelper installHelper)
    : socketPath_(std::move(helperSocketPath)), installHelper_(std::move(installHelper)) {}

std::shared_ptr<RelayCharonLink> RelayCharonLink::installingHelper(
    std::string helperSocketPath, std::shared_ptr<servicemanagement::HelperInstaller> installer, std::string helperLabel) {
    InstallHelper install;
    if (installer) {
        // The installer and label move into the closure, so the link keeps them alive for later
        // calls. Without an installer `install` stays empty, and connection() then fails at the
        // first unanswered connect.
        install = [installer = std::move(installer), label = std::move(helperLabel)] {
            // Installing blocks, so on the main thread the answer is false, which connection()
            // reports as unreachable.
            if (DispatchQueue::isMainThread()) {
                diagnostics::report(diagnostics::Severity::error,
                                    "[vpnprofile] the helper does not answer; not installing it from the main thread");
                return false;
            }
            const auto result = installer->install(label);
            if (!result.ok()) {
                diagnostics::report(diagnostics::Severity::warning,
                                    std::string("[vpnprofile] installing the helper failed (") +
                                        servicemanagement::toString(result.error->kind) + "): " + result.error->message);
            }
            return result.ok();
        };
    }
    return std::make_shared<RelayCharonLink>(std::move(helperSocketPath), std::move(install));
}

RelayCharonLink::~RelayCharonLink() {
    // The connection is taken out and the handler emptied under the lock, but invalidated after
    // it: the connection's own handlers lock mutex_ too.
    std::shared_ptr<ipc::Connection> c;
    {
        std::lock_guard lock(mutex_);
        c = std::move(connection_);
        *handler_ = nullptr;
    }
    if (c) c->invalidate();
}

// Opens a connection whose event entry and invalidation handler are both set before resume(), so
// that nothing arrives before there is something to take it. Throws std::system_error when the
// helper cannot be reached; connection() relies on that type to decide about installing.
std::shared_ptr<ipc::Connection> RelayCharonLink::open() {
    auto c = ipc::Connection::connectTo(socketPath_);
    auto iface = std::make_shared<ipc::Interface>("IKEv2RelayAppConnection");
    // `handler_` is shared with the connection's reader thread; the pointer itself never changes.
    std::weak_ptr<EventHandler> handler = handler_;
    std::mutex* mutex = &mutex_;
    iface->add(relay::kEvent, ipc::Permission::anyCaller(), [handler, mutex](const ipc::Call& call, const ipc::Responder&) {
        ipc::ArgumentReader args(call.args);
        const auto kind = args.integer(relay::key::kKind);
        const auto up = args.integer(relay::key::kUp);
        auto reason = args.optionalString(relay::key::kReason, relay::kMaxReasonLength);
        // Closes the reading of the arguments before any value is used.
        args.finish();
        // The number is checked against the enum's range before the cast below; connectFailed must
        // stay the last CharonEvent::Kind, or later kinds would be dropped here.
        if (kind < 0 || kind > static_cast<int>(CharonEvent::Kind::connectFailed) || (up != 0 && up != 1)) return;
        // The reason ends up in the member's log: only a refusal's plain name is taken.
        if (reason && !relay::isPlainReason(*reason)) reason.reset();
        auto h = handler.lock();
        if (!h) return;
        // Copied under the lock and called without it, so the handler may call back into this
        // link, whose methods lock mutex_.
        EventHandler copy;
        {
            std::lock_guard lock(*mutex);
            copy = *h;
        }
        if (copy) copy({static_cast<CharonEvent::Kind>(kind), up == 1, reason.value_or("")});
    });
    c->setExportedInterface(iface);
    c->setInvalidationHandler([handler, mutex] {
        auto h = handler.lock();
        if (!h) return;
        EventHandler copy;
        {
            std::lock_guard lock(*mutex);
            copy = *h;
        }
        // A lost helper connection reaches the subscriber as linkLost; the next call opens a new
        // one.
        if (copy) copy({CharonEvent::Kind::linkLost, false});
    });
    c->resume();
    return c;
}

// Returns the live connection or opens one, holding mutex_ throughout, so concurrent callers wait
// for a single attempt instead of opening two. An invalid connection is dropped first, and a
// failed open leaves connection_ empty for the next call to try again.
std::shared_ptr<ipc::Connection> RelayCharonLink::connection() {
    std::lock_guard lock(mutex_);
    if (connection_ && connection_->isValid()) return connection_;
    connection_.reset();
    try {
        connection_ = open();
    } catch (const std::system_error& first) {
        // Installing is tried once, and the connect once more after it; a second failure goes to
        // the caller as unreachable.
        if (!installHelper_ || !installHelper_()) {
            throw CharonError(CharonError::Kind::unreachable, std::string("the helper does not answer: ") + first.what());
        }
        try {
            connection_ = open();
        } catch (const std::system_error& e) {
            throw CharonError(CharonError::Kind::unreachable, std::string("the helper does not answer: ") + e.what());
        }
    }
    return connection_;
}

void RelayCharonLink::call(const char* selector, nlohmann::json args) {
    auto c = connection();
    struct Wait {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<ipc::Result> result;
    };
    // Shared with the answer's callback, because an answer that comes after the timeout still
    // writes here when this frame is gone.
    auto wait = std::make_shared<Wait>();
    c->call(selector, std::move(args), [wait](const ipc::Result& result) {
        std::lock_guard lock(wait->mutex);
        wait->result = result;
        wait->cv.notify_all();
    });
    std::unique_lock lock(wait->mutex);
    // The predicate also covers an answer that came before the wait began, and spurious wake-ups.
    if (!wait->cv.wait_for(lock, kCallTimeout, [&] { return wait->result.has_value(); })) {
        throw CharonError(CharonError::Kind::unreachable, std::string("the helper did not answer ") + selector);
    }
    const auto& error = wait->result->error;
    if (!error) return;
    switch (error->code) {
        case ipc::ErrorCode::failed:
            // The helper passes charon's own error kind as the domain code. A code outside 0 to 2,
            // or another domain, is not cast but becomes a plain `failed`.
            if (error->domain == relay::kCharonErrorDomain && error->domainCode >= 0 && error->domainCode <= 2) {
                throw CharonError(static_cast<CharonError::Kind>(error->domainCode), error->message);
            }
            throw CharonError(CharonError::Kind::failed, error->message);
        case ipc::ErrorCode::badArguments:
            throw CharonError(CharonError::Kind::refused, "the helper refused the request: " + error->message);
        case ipc::ErrorCode::notPermitted:
            throw CharonError(CharonError::Kind::failed, "another user's IKEv2 connection is running");
        case ipc::ErrorCode::busy:
            throw CharonError(CharonError::Kind::failed, "the helper is still working on an earlier IKEv2 call");
        // Anything else means the helper did not do the work, so it counts as unreachable, not as
        // charon's refusal.
        default:
            throw CharonError(CharonError::Kind::unreachable, "the helper did not carry out " + std::string(selector) +
                                                                  ": " + error->message);
    }
}

void RelayCharonLink::loadConnection(const ConnectionSettings& s) {
    namespace K = relay::key;
    nlohmann::json args = {{K::kServer, s.serverAddress},
                           {K::kRemoteIdentifier, s.remoteIdentifier},
                           {K::kUsername, s.username},
                           {K::kIkeProposal, s.ikeProposal},
                           {K::kEspProposal, s.espProposal},
                           {K::kIkeLifetimeMinutes, s.ikeLifetimeMinutes},
                           {K::kTrustRoot, s.trustRootPem},
                           {K::kUdpEncapsulation, s.udpEncapsulation ? 1 : 0}};
    // Without a local identifier the key is left out, not sent as null.
    if (s.localIdentifier) args[K::kLocalIdentifier] = *s.localIdentifier;
    call(relay::kLoadConnection, std::move(args));
}

void RelayCharonLink::unloadConnection() { call(relay::kUnloadConnection, nlohmann::json::object()); }

void RelayCharonLink::start(const std::string& username, const std::string& password) {
    call(relay::kStart, {{relay::key::kUsername, username}, {relay::key::kPassword, password}});
}

void RelayCharonLink::stop() { call(relay::kStop, nlohmann::json::object()); }

// The handler is stored before connecting, so an event that arrives at once finds it. The inner
// scope releases mutex_ because connection() locks it again. When connecting throws, the handler
// stays set and serves the connection a later call opens.
void RelayCharonLink::subscribe(EventHandler handler) {
    {
        std::lock_guard lock(mutex_);
        *handler_ = std::move(handler);
    }
    connection();
}

}  // namespace platform::vpnprofile
