/*
 * Stands between the helper's IPC clients and the Helper that runs the VPN. A peer first passes
 * shouldAcceptNewConnection(), then accept() gives it the shared interface, registers it and sends
 * it the current state. Calls from clients go through the permissions and handlers set up in
 * addOpenVPNService() to the Helper; events from the Helper come back through the ovpn methods and
 * sendToOwner(), which picks the connections that may see them. The set connections_ is touched
 * only on connectionHelperQueue_. start() must run before connections are accepted, since it
 * builds the interface they get.
 */
#include "OvpnBridgeKit/ConnectionHandler.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "OvpnBridgeKit/CallerAdmission.h"
#include "OvpnBridgeKit/CodeSignValidator.h"
#include "OvpnBridgeKit/ConfigValidator.h"
#include "OvpnBridgeKit/ConnectionOwnership.h"
#include "OvpnBridgeKit/Constants.h"
#include "OvpnBridgeKit/HelperInterface.h"
#include "OvpnBridgeKit/HelperLog.h"

namespace OvpnBridgeKit {
namespace {
using platform::ipc::ArgumentReader;
using platform::ipc::Call;
using platform::ipc::ErrorCode;
using platform::ipc::Permission;
using platform::ipc::PeerCredentials;
using platform::ipc::Responder;
}  // namespace

// operatorGroup_ is copied from settings before Helper takes the rest by move. Members are
// initialised in the order of their declaration, so operatorGroup_ has to stay declared ahead of
// helper_.
ConnectionHandler::ConnectionHandler(HelperSettings settings)
    : operatorGroup_(settings.operatorGroup),
      helper_(std::make_shared<Helper>(std::move(settings))),
      connectionHelperQueue_(Constants::helperServiceName() + ".HelperSyncQueue") {}

ConnectionHandler::~ConnectionHandler() = default;

// Separate from the constructor because weak_from_this() is empty until a shared_ptr owns the
// object. The delegate is set first, so that it is in place when the helper attaches to the
// machine tunnel.
void ConnectionHandler::start() {
    helper_->setDelegate(weak_from_this());
    helper_->attachToMachineTunnel();
    // extension_ is read once, in this call; one set later would add nothing to the interface.
    interface_ = makeInterface();
}

// Runs three checks in order: operator membership, the state of the process, its code signature.
// Only the first refusal tells the peer a reason; the other two return a plain false and leave the
// details in the helper's log.
platform::ipc::Listener::Verdict ConnectionHandler::shouldAcceptNewConnection(const PeerCredentials& peer) {
    const std::string who = "pid " + std::to_string(peer.pid) + ", uid " + std::to_string(peer.uid);
    // The uid is the boundary: decided first, on the user database as it is now.
    if (!CallerAdmission::isOperator(peer.uid, operatorGroup_)) {
        helperLog("Refused caller: " + who + ": not root and not a member of the group " + operatorGroup_);
        return platform::ipc::Listener::Verdict::refused(
            {ErrorCode::notOperator, "not an operator of the helper (group " + operatorGroup_ + ")", "", 0});
    }
    // With no pidfd from the peer, -1 is passed on. Both checks below get the same pid and pidfd,
    // so they judge the same process.
    const int pidfd = peer.pidfd ? peer.pidfd->get() : -1;
    if (auto problem = CallerAdmission::processProblem(peer.pid, pidfd)) {
        helperLog("Refused caller: " + who + ": " + *problem);
        return false;
    }
    try {
        if (!CodeSignValidator::validate(CodeCertificates::process(peer.pid, pidfd))) {
            helperLog("shouldAcceptNewConnection codesign is not valid");
            helperLog("Refused caller: " + who);
            return false;
        }
    } catch (const CertificatesError& e) {
        // A signature that cannot be evaluated refuses the caller just like one of another signer;
        // this includes a failure to read the helper's own signing information.
        helperLog(std::string("shouldAcceptNewConnection codesign validation failed with error: ") + e.what());
        helperLog("Refused caller: " + who);
        return false;
    }
    return true;
}

void ConnectionHandler::accept(const std::shared_ptr<platform::ipc::Connection>& connection) {
    helperLog("setup connection");
    connection->setExportedInterface(interface_);
    // The handler is captured weakly because it already holds the connection in connections_; a
    // strong capture would make the two keep each other alive.
    connection->setInvalidationHandler([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // Moved to the queue, as the set may be in use there. The task removes whatever
        // connections are invalid by then, not just the one that triggered it.
        self->connectionHelperQueue_.async([self] {
            std::erase_if(self->connections_, [](const auto& c) { return !c->isValid(); });
        });
    });
    // Added, and told the current state, before its first message is read.
    connectionHelperQueue_.sync([&] {
        connections_.insert(connection);
        if (auto current = helper_->currentFor(connection->peer().uid)) {
            connection->send(HelperInterface::App::kStateChanged,
                             {{HelperInterface::Key::kState, static_cast<std::int64_t>(current->first)},
                              {HelperInterface::Key::kIdentifier, current->second}});
        }
    });
    // Last, so that the interface and the invalidation handler are in place before messages flow.
    connection->resume();
    helperLog("resume connection");
}

std::size_t ConnectionHandler::connectionCount() {
    std::size_t n = 0;
    connectionHelperQueue_.sync([&] {
        // Invalid connections are removed before counting, because the cleanup queued by their
        // invalidation handler may not have run yet.
        std::erase_if(connections_, [](const auto& c) { return !c->isValid(); });
        n = connections_.size();
    });
    return n;
}

void ConnectionHandler::sendToOwner(uid_t owner, const std::string& selector, const nlohmann::json& args) {
    // Everything is captured by value, since the caller returns before the task runs. The weak
    // reference lets a queued event lapse quietly when the handler is gone.
    connectionHelperQueue_.async([weak = weak_from_this(), owner, selector, args] {
        auto self = weak.lock();
        if (!self) return;
        for (const auto& c : self->connections_) {
            if (ConnectionOwnership::sees(owner, c->peer().uid)) c->send(selector, args);
        }
    });
}

// The owner uid only selects the receivers and is not part of the message. The state travels as
// its enum number, in the same form accept() and the state call use.
void ConnectionHandler::ovpnStateChanged(DriverState state, const std::string& identifier, uid_t owner) {
    sendToOwner(owner, HelperInterface::App::kStateChanged,
                {{HelperInterface::Key::kState, static_cast<std::int64_t>(state)}, {HelperInterface::Key::kIdentifier, identifier}});
}

void ConnectionHandler::ovpnFailedToConnect(uid_t owner) {
    sendToOwner(owner, HelperInterface::App::kFailedToConnect, nlohmann::json::object());
}

void ConnectionHandler::ovpnDataUsage(std::int64_t bytesIn, std::int64_t bytesOut, uid_t owner) {
    sendToOwner(owner, HelperInterface::App::kDataUsage,
                {{HelperInterface::Key::kBytesIn, bytesIn}, {HelperInterface::Key::kBytesOut, bytesOut}});
}

void ConnectionHandler::ovpnAssignIp(const std::string& ip, const std::string& identifier, uid_t owner) {
    sendToOwner(owner, HelperInterface::App::kAssignIp,
                {{HelperInterface::Key::kIp, ip}, {HelperInterface::Key::kIdentifier, identifier}});
}

void ConnectionHandler::ovpnRawOutput(const std::string& output, uid_t owner) {
    sendToOwner(owner, HelperInterface::App::kRawOutput, {{HelperInterface::Key::kOutput, output}});
}

std::shared_ptr<platform::ipc::Interface> ConnectionHandler::makeInterface() {
    auto iface = std::make_shared<platform::ipc::Interface>("OpenVPNHelperServiceConnection");
    addOpenVPNService(*iface);
    if (extension_) {
        // The extension gets a send function instead of the handler itself, so its events pass the
        // same ownership filter, and holding on to that function does not keep the handler alive.
        extension_(*iface, [weak = weak_from_this()](uid_t owner, const std::string& selector, const nlohmann::json& args) {
            if (auto self = weak.lock()) self->sendToOwner(owner, selector, args);
        });
    }
    return iface;
}

// The handlers hold the Helper weakly, so the interface does not prolong its life; once it is gone
// they send no reply. Arguments are read and finished before the Helper is used, so whatever the
// reader refuses never reaches it.
void ConnectionHandler::addOpenVPNService(platform::ipc::Interface& iface) {
    namespace S = HelperInterface::Service;
    namespace K = HelperInterface::Key;
    std::weak_ptr<Helper> weakHelper = helper_;
    // Replacing or ending a VPN connection is for the uid that started it (or root). Checked again
    // on the helper queue, where connects and disconnects run one at a time.
    Permission owner{"owner of the VPN connection", [weakHelper](const PeerCredentials& peer) {
                         auto h = weakHelper.lock();
                         return h && h->mayControl(peer.uid);
                     }};
    // A connect also needs the machine free of other uids' tunnels of either kind.
    Permission starter{"owner of the VPN connection", [weakHelper](const PeerCredentials& peer) {
                           auto h = weakHelper.lock();
                           return h && h->mayStart(peer.uid);
                       }};
    // Open to any admitted caller, but the caller's uid is passed along, so the Helper can answer
    // according to who asks.
    iface.add(S::kState, Permission::anyCaller(), [weakHelper](const Call& call, const Responder& r) {
        ArgumentReader(call.args).finish();
        if (auto h = weakHelper.lock()) r.reply({{K::kState, static_cast<std::int64_t>(h->state(call.peer.uid))}});
    });
    iface.add(S::kConnectionIdentifier, Permission::anyCaller(), [weakHelper](const Call& call, const Responder& r) {
        ArgumentReader(call.args).finish();
        if (auto h = weakHelper.lock()) r.reply({{K::kIdentifier, h->connectionIdentifier(call.peer.uid)}});
    });
    iface.add(S::kConnectionConnectedDate, Permission::anyCaller(), [weakHelper](const Call& call, const Responder& r) {
        ArgumentReader(call.args).finish();
        if (auto h = weakHelper.lock()) {
            // The responder is copied into the callback, which keeps it usable if the date arrives
            // after this handler has returned.
            h->connectionConnectedDate(call.peer.uid, [r](std::optional<std::chrono::system_clock::time_point> date) {
                // Stays null when there is no connected date; otherwise the value is milliseconds
                // since the epoch, so a time 1.5 seconds after it is sent as 1500.
                nlohmann::json value = nullptr;
                if (date) {
                    value = std::chrono::duration_cast<std::chrono::milliseconds>(date->time_since_epoch()).count();
                }
                r.reply({{K::kDate, value}});
            });
        }
    });
    iface.add(S::kHelperVersion, Permission::anyCaller(), [weakHelper](const Call& call, const Responder& r) {
        ArgumentReader(call.args).finish();
        if (auto h = weakHelper.lock()) h->helperVersion([r](const std::string& v) { r.reply({{K::kVersion, v}}); });
    });
    iface.add(S::kConnect, starter, [weakHelper](const Call& call, const Responder& r) {
        ArgumentReader args(call.args);
        auto identifier = args.string(K::kIdentifier, HelperInterface::kMaxIdentifierLength);
        auto resources = args.string(K::kResourcesPath, HelperInterface::kMaxPathLength);
        auto config = args.string(K::kConfigPath, HelperInterface::kMaxPathLength);
        auto dns = args.stringList(K::kDns, HelperInterface::kMaxDnsServers, 64);
        auto username = args.string(K::kUsername, HelperInterface::kMaxCredentialLength);
        auto password = args.optionalString(K::kPassword, HelperInterface::kMaxCredentialLength);
        args.finish();
        auto h = weakHelper.lock();
        if (!h) return;
        // The identity comes from the peer's credentials and not from the arguments, so a caller
        // cannot name another user. The responder is used only for errors; success gets no reply
        // here, and progress is reported through the state events.
        h->connect(FileAccess{call.peer.uid, call.peer.gid, call.peer.groups}, identifier, resources, config, dns, username, password, [r](const ErrorObject& e) {
            r.fail({ErrorCode::failed, e.localizedDescription, e.domain, e.code});
        });
    });
    iface.add(S::kDisconnect, owner, [weakHelper](const Call& call, const Responder&) {
        ArgumentReader(call.args).finish();
        if (auto h = weakHelper.lock()) h->disconnect(call.peer.uid);
    });
}

}  // namespace OvpnBridgeKit
