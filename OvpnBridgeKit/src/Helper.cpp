/*
 * Runs the privileged side of the VPN bridge: it listens on a socket, admits callers by code
 * signature and drives one current openvpn connection for them. Requests pass from the interface's
 * handlers to Helper, which runs connects and disconnects as jobs on its queue. Reports go the
 * other way, from the driver through Reporter to ConnectionHandler, which sends them to the
 * clients of the connection's owner and to root. The current driver and the connected date are
 * shared under Helper's mutex, while the set of clients is touched only on ConnectionHandler's own
 * queue.
 */
#include "OvpnBridgeKit/Helper.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "OvpnBridgeKit/CodeSignValidator.h"
#include "OvpnBridgeKit/ConfigValidator.h"
#include "OvpnBridgeKit/Constants.h"
#include "OvpnBridgeKit/HelperInterface.h"
#include "OvpnBridgeKit/HelperLog.h"
#include "OvpnBridgeKit/ManagementCommands.h"

namespace OvpnBridgeKit {
namespace {

namespace HI = HelperInterface;
using platform::ipc::ArgumentReader;
using platform::ipc::Call;
using platform::ipc::ErrorCode;
using platform::ipc::Permission;
using platform::ipc::PeerCredentials;
using platform::ipc::Responder;

// These numbers reach the client together with kHelperErrorDomain. Code 0 in the same domain is
// used by connect for exceptions it has no closer match for, so new entries must not take it.
enum class HelperErrorCode : std::int64_t { unsafeCredentials = 1, invalidDns = 2, foreignConnection = 3, stopping = 4 };

ErrorObject helperError(HelperErrorCode code, const std::string& text) {
    return {HI::kHelperErrorDomain, static_cast<std::int64_t>(code), text};
}

// Accepts numeric addresses only, so a host name is refused without any lookup. The 16 bytes fit
// an IPv6 address, the larger of the two results.
bool isIpAddress(const std::string& text) {
    unsigned char buf[16];
    return ::inet_pton(AF_INET, text.c_str(), buf) == 1 || ::inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

}  // namespace

// Forwards one driver's reports with the uid its connection belongs to. Holds the Helper weakly.
class Helper::Reporter final : public DriverDelegate {
public:
    Reporter(std::weak_ptr<Helper> helper, uid_t owner) : helper_(std::move(helper)), owner_(owner) {}

    void driverStateChanged(DriverState state, const std::string& identifier) override {
        auto h = helper_.lock();
        if (!h) return;
        if (auto d = h->delegate_.lock()) d->ovpnStateChanged(state, identifier, owner_);
        // The date is written on whatever thread the driver reports from, while
        // connectionConnectedDate reads it on the helper queue, hence the lock. The owner is
        // stored with it so that the date can be withheld from other users.
        if (state == DriverState::connected) {
            std::lock_guard lock(h->mutex_);
            h->connectedDate_ = std::chrono::system_clock::now();
            h->connectedDateOwner_ = owner_;
        }
    }
    void driverRawOutput(const std::string& output) override {
        if (auto d = delegate()) d->ovpnRawOutput(output, owner_);
    }
    void driverDataUsage(std::int64_t in, std::int64_t out) override {
        if (auto d = delegate()) d->ovpnDataUsage(in, out, owner_);
    }
    void driverAssignIp(const std::string& ip, const std::string& identifier) override {
        if (auto d = delegate()) d->ovpnAssignIp(ip, identifier, owner_);
    }

private:
    std::shared_ptr<ConnectionStateDelegate> delegate() {
        auto h = helper_.lock();
        return h ? h->delegate_.lock() : nullptr;
    }
    std::weak_ptr<Helper> helper_;
    uid_t owner_;
};

// The queue takes its name from Constants, so the service name must be set before a Helper is
// built; the OpenVPNHelper constructor does that.
Helper::Helper(HelperSettings settings)
    : settings_(std::move(settings)), helperQueue_(Constants::helperServiceName() + ".HelperQueue") {}

Helper::~Helper() = default;

// Returns a shared pointer taken under the lock, so the driver stays alive for the caller even if
// another thread replaces or clears driver_ meanwhile.
std::shared_ptr<Driver> Helper::currentDriver() const {
    std::lock_guard lock(mutex_);
    return driver_;
}

// A caller who may not see the connection gets the same answer as when there is none, so another
// user's tunnel is not revealed here.
DriverState Helper::state(uid_t caller) const {
    auto current = currentFor(caller);
    return current ? current->first : DriverState::disconnected;
}

std::string Helper::connectionIdentifier(uid_t caller) const {
    auto current = currentFor(caller);
    return current ? current->second : std::string();
}

bool Helper::sees(const Driver& driver, uid_t caller) { return caller == 0 || driver.owner() == caller; }

// Another user's driver blocks a caller only while it holds a tunnel. If uid 1000 has the tunnel
// up, uid 1001 is refused but 1000 and root are not; once holdsTunnel() is false, 1001 may take
// over.
bool Helper::mayControl(uid_t caller) const {
    auto d = currentDriver();
    return !d || sees(*d, caller) || !d->holdsTunnel();
}

// State and identifier are read from the same driver pointer, so the pair cannot mix two
// connections when a connect replaces the driver in between.
std::optional<std::pair<DriverState, std::string>> Helper::currentFor(uid_t caller) const {
    auto d = currentDriver();
    if (!d || !sees(*d, caller)) return std::nullopt;
    return std::make_pair(d->state(), d->identifier());
}

void Helper::connectionConnectedDate(uid_t caller,
                                     std::function<void(std::optional<std::chrono::system_clock::time_point>)> reply) {
    // The job holds the helper weakly, so queued work does not prolong its life. If the helper is
    // gone by then, the reply is not called.
    helperQueue_.async([weak = weak_from_this(), caller, reply = std::move(reply)] {
        auto self = weak.lock();
        if (!self) return;
        std::optional<std::chrono::system_clock::time_point> date;
        {
            std::lock_guard lock(self->mutex_);
            // Only root and the uid the date was recorded for get it; others receive none, just as
            // if nothing had connected yet.
            if (caller == 0 || self->connectedDateOwner_ == caller) date = self->connectedDate_;
        }
        reply(date);
    });
}

void Helper::helperVersion(std::function<void(const std::string&)> reply) {
    helperQueue_.async([weak = weak_from_this(), reply = std::move(reply)] {
        if (auto self = weak.lock()) reply(self->settings_.version);
    });
}

// Does its work as one queue job and calls reply only on failure. Success shows up as state
// reports through the delegate. The checks run before the old driver is touched, so a refused
// request does not cost anyone a running connection.
void Helper::connect(FileAccess caller, std::string identifier, std::string resourcesPath, std::string configPath,
                     std::vector<std::string> dns, std::string username, std::optional<std::string> password,
                     ConnectReply reply) {
    helperQueue_.async([weak = weak_from_this(), caller, identifier = std::move(identifier),
                        resourcesPath = std::move(resourcesPath), configPath = std::move(configPath),
                        dns = std::move(dns), username = std::move(username), password = std::move(password),
                        reply = std::move(reply)] {
        auto self = weak.lock();
        if (!self) return;
        // The log gets at most 256 bytes of the description, while the client receives the whole
        // error.
        auto fail = [&](const ErrorObject& error) {
            helperLog("Encountered error: " + callerText(error.localizedDescription, 256));
            reply(error);
        };
        // stop() sets the flag on this same queue, so a connect that was queued behind it ends
        // here and starts no tunnel.
        if (self->stopped_) {
            return fail(helperError(HelperErrorCode::stopping, "The helper is stopping."));
        }
        // Refusals that leave the running connection alone come first.
        if (!isSafeAuthData(username) || (password && !isSafeAuthData(*password))) {
            return fail(helperError(HelperErrorCode::unsafeCredentials,
                                    "Credentials must not contain line breaks or NUL characters."));
        }
        for (const auto& server : dns) {
            if (!isIpAddress(server)) {
                return fail(helperError(HelperErrorCode::invalidDns,
                                        "DNS server is not an IP address: " + callerText(server, 64)));
            }
        }
        // The interface tested this permission when the call arrived, but jobs queued ahead of
        // this one may have installed another user's driver since then.
        if (!self->mayControl(caller.uid)) {
            return fail(helperError(HelperErrorCode::foreignConnection, "The VPN connection belongs to another user."));
        }
        // A mismatch is only logged and the request goes on. With ovpnPath "/opt/x/openvpn" the
        // folder "/opt/x" matches, while "/opt/x/" with its trailing slash counts as different.
        if (!resourcesPath.empty() && resourcesPath != std::filesystem::path(self->settings_.paths.ovpnPath).parent_path()) {
            // Programs come only from the helper's own folder, whatever a request names.
            helperLog("Ignoring the requested binaries folder " + callerText(resourcesPath));
        }
        // The previous driver is told to disconnect before the new one is created, as there is one
        // current connection at a time.
        auto old = self->currentDriver();
        if (old) old->disconnect();

        // The uid is copied out first because caller is moved into the driver below, and both
        // handlers still need it.
        const uid_t owner = caller.uid;
        auto driver = std::make_shared<Driver>(identifier, self->settings_.paths, configPath, dns, username, password,
                                               std::move(caller));
        // The handler is stored in the driver itself, so a strong pointer to that driver would be
        // a cycle and keep it from being freed. The weak one also tells disconnectDriver which
        // connection timed out, so a late timeout cannot end a newer one.
        driver->reconnectTimeoutHandler = [weak, owner, armedFor = std::weak_ptr<Driver>(driver)] {
            if (auto h = weak.lock()) {
                h->disconnectDriver(armedFor);
                if (auto d = h->delegate_.lock()) d->ovpnFailedToConnect(owner);
            }
        };
        driver->setDelegate(std::make_shared<Reporter>(weak, owner));
        {
            std::lock_guard lock(self->mutex_);
            // Set before connectAsync, so that state queries and disconnects find this driver from
            // its first report on. It stays set if connectAsync throws; mayControl then goes by
            // whether it holds a tunnel.
            self->driver_ = driver;
        }
        // Each kind of exception gets its own domain, because the numeric codes overlap between
        // them. std::exception must stay last, since it would also catch std::system_error.
        try {
            driver->connectAsync();
            helperLog("Did innitiate connection");
        } catch (const ConnectError& e) {
            fail({HI::kConnectErrorDomain, static_cast<std::int64_t>(e.code()), e.what()});
        } catch (const CertificatesError& e) {
            fail({"OvpnBridgeKit.CodeSignValidator.CertificatesError", 0, e.what()});
        } catch (const ConfigValidator::Error& e) {
            fail({"OvpnBridgeKit.ConfigValidator.ConfigError", static_cast<std::int64_t>(e.code()), e.what()});
        } catch (const std::system_error& e) {
            fail({"NSPOSIXErrorDomain", e.code().value(), e.what()});
        } catch (const std::exception& e) {
            fail({HI::kHelperErrorDomain, 0, e.what()});
        }
    });
}

void Helper::disconnect(uid_t caller) {
    helperQueue_.async([weak = weak_from_this(), caller] {
        auto self = weak.lock();
        if (!self) return;
        // Without a driver there is nothing to end and the request passes silently. A refusal
        // below is only logged, as this method has no reply to carry an error.
        auto d = self->currentDriver();
        if (!d) return;
        if (!self->mayControl(caller)) {
            helperLog("Disconnect refused: the VPN connection belongs to uid " + std::to_string(d->owner()));
            return;
        }
        self->disconnectNow();
    });
}

void Helper::disconnectDriver(const std::weak_ptr<Driver>& driver) {
    helperQueue_.async([weak = weak_from_this(), driver] {
        auto self = weak.lock();
        auto armedFor = driver.lock();
        // Compares the driver objects, not identifiers: if connection A times out after B has
        // replaced it, the current driver is B and the job does nothing.
        if (self && armedFor && self->currentDriver() == armedFor) self->disconnectNow();
    });
}

// Setting the flag and ending the tunnel happen in one job, so no connect can slip in between
// them. The call returns before that job has run; drain() waits for it.
void Helper::stop() {
    helperQueue_.async([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->stopped_ = true;
            self->disconnectNow();
        }
    });
}

// Called only from jobs on the helper queue. The mutex is not held during disconnect(), because a
// driver reporting back through Reporter may need it. The second comparison clears driver_ only if
// it still is the driver just ended.
void Helper::disconnectNow() {
    auto d = currentDriver();
    if (!d) return;
    d->disconnect();
    std::lock_guard lock(mutex_);
    if (driver_ == d) driver_.reset();
}

// Returns once the empty job has had its turn, which means that the jobs queued before it are
// done.
void Helper::drain() { helperQueue_.sync([] {}); }

ConnectionHandler::ConnectionHandler(HelperSettings settings)
    : helper_(std::make_shared<Helper>(std::move(settings))),
      connectionHelperQueue_(Constants::helperServiceName() + ".HelperSyncQueue") {}

ConnectionHandler::~ConnectionHandler() = default;

// Separate from the constructor because weak_from_this() works only once a shared_ptr owns the
// object. It must run before the first accept, which hands out interface_.
void ConnectionHandler::start() {
    helper_->setDelegate(weak_from_this());
    interface_ = makeInterface();
}

// A caller is refused both when its signer differs and when its signature cannot be checked, so an
// error during validation does not let it in. The log keeps the two cases apart.
bool ConnectionHandler::shouldAcceptNewConnection(const PeerCredentials& peer) {
    try {
        const int pidfd = peer.pidfd ? peer.pidfd->get() : -1;
        if (!CodeSignValidator::validate(CodeCertificates::process(peer.pid, pidfd))) {
            helperLog("shouldAcceptNewConnection codesign is not valid");
            helperLog("Refused caller: pid " + std::to_string(peer.pid) + ", uid " + std::to_string(peer.uid));
            return false;
        }
    } catch (const CertificatesError& e) {
        helperLog(std::string("shouldAcceptNewConnection codesign validation failed with error: ") + e.what());
        helperLog("Refused caller: pid " + std::to_string(peer.pid) + ", uid " + std::to_string(peer.uid));
        return false;
    }
    return true;
}

void ConnectionHandler::accept(const std::shared_ptr<platform::ipc::Connection>& connection) {
    helperLog("setup connection");
    connection->setExportedInterface(interface_);
    // The connection sits in connections_ and holds this handler, so a strong pointer to the
    // ConnectionHandler would form a cycle. The removal is queued because the set is used only on
    // connectionHelperQueue_.
    connection->setInvalidationHandler([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->connectionHelperQueue_.async([self] {
            std::erase_if(self->connections_, [](const auto& c) { return !c->isValid(); });
        });
    });
    // Added, and told the current state, before its first message is read.
    connectionHelperQueue_.sync([&] {
        // Inserting and sending the snapshot form one job on the queue that also carries the
        // broadcasts. No broadcast can come between them, so later changes reach the client after
        // the snapshot.
        connections_.insert(connection);
        if (auto current = helper_->currentFor(connection->peer().uid)) {
            connection->send(HelperInterface::App::kStateChanged,
                             {{HelperInterface::Key::kState, static_cast<std::int64_t>(current->first)},
                              {HelperInterface::Key::kIdentifier, current->second}});
        }
    });
    // Comes last, so that the interface, the invalidation handler and the entry in the set are in
    // place when requests start to arrive.
    connection->resume();
    helperLog("resume connection");
}

std::size_t ConnectionHandler::connectionCount() {
    std::size_t n = 0;
    connectionHelperQueue_.sync([&] {
        // Drops dead connections here too, so the count is right even if their invalidation jobs
        // have not run yet.
        std::erase_if(connections_, [](const auto& c) { return !c->isValid(); });
        n = connections_.size();
    });
    return n;
}

// Delivers to the connections of the owning uid and of root. Reports for uid 1000 reach clients of
// 1000 and 0, but not those of 1001. The job keeps its own copies of the arguments, since the
// caller returns before anything is sent.
void ConnectionHandler::sendToOwner(uid_t owner, const std::string& selector, const nlohmann::json& args) {
    connectionHelperQueue_.async([weak = weak_from_this(), owner, selector, args] {
        auto self = weak.lock();
        if (!self) return;
        for (const auto& c : self->connections_) {
            if (c->peer().uid == owner || c->peer().uid == 0) c->send(selector, args);
        }
    });
}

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

// Builds the table of calls that each accepted connection shares. The handlers hold the helper
// weakly, and one that finds it gone returns without replying.
std::shared_ptr<platform::ipc::Interface> ConnectionHandler::makeInterface() {
    namespace S = HelperInterface::Service;
    namespace K = HelperInterface::Key;
    std::weak_ptr<Helper> weakHelper = helper_;
    // Replacing or ending a VPN connection is for the uid that started it (or root). Checked again
    // on the helper queue, where connects and disconnects run one at a time.
    Permission owner{"owner of the VPN connection", [weakHelper](const PeerCredentials& peer) {
                         auto h = weakHelper.lock();
                         return h && h->mayControl(peer.uid);
                     }};
    auto iface = std::make_shared<platform::ipc::Interface>("OpenVPNHelperServiceConnection");
    // State and identifier are answered directly from the handler, so they do not wait behind a
    // connect on the helper queue. The date and the version do go through that queue.
    iface->add(S::kState, Permission::anyCaller(), [weakHelper](const Call& call, const Responder& r) {
        ArgumentReader(call.args).finish();
        if (auto h = weakHelper.lock()) r.reply({{K::kState, static_cast<std::int64_t>(h->state(call.peer.uid))}});
    });
    iface->add(S::kConnectionIdentifier, Permission::anyCaller(), [weakHelper](const Call& call, const Responder& r) {
        ArgumentReader(call.args).finish();
        if (auto h = weakHelper.lock()) r.reply({{K::kIdentifier, h->connectionIdentifier(call.peer.uid)}});
    });
    iface->add(S::kConnectionConnectedDate, Permission::anyCaller(), [weakHelper](const Call& call, const Responder& r) {
        ArgumentReader(call.args).finish();
        if (auto h = weakHelper.lock()) {
            h->connectionConnectedDate(call.peer.uid, [r](std::optional<std::chrono::system_clock::time_point> date) {
                nlohmann::json value = nullptr;
                if (date) {
                    // Milliseconds since the Unix epoch, so 1.5 seconds after it would be 1500.
                    // Without a date the key is still sent, with null as its value.
                    value = std::chrono::duration_cast<std::chrono::milliseconds>(date->time_since_epoch()).count();
                }
                r.reply({{K::kDate, value}});
            });
        }
    });
    iface->add(S::kHelperVersion, Permission::anyCaller(), [weakHelper](const Call& call, const Responder& r) {
        ArgumentReader(call.args).finish();
        if (auto h = weakHelper.lock()) h->helperVersion([r](const std::string& v) { r.reply({{K::kVersion, v}}); });
    });
    iface->add(S::kConnect, owner, [weakHelper](const Call& call, const Responder& r) {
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
        // The uid, gid and groups come from the peer's credentials and not from the request's
        // arguments, so a client cannot name another user. The responder is used only for failure.
        h->connect(FileAccess{call.peer.uid, call.peer.gid, call.peer.groups}, identifier, resources, config, dns, username, password, [r](const ErrorObject& e) {
            r.fail({ErrorCode::failed, e.localizedDescription, e.domain, e.code});
        });
    });
    // The responder is left unused: the client learns the outcome from state messages, and a
    // refusal by the helper is written only to the log.
    iface->add(S::kDisconnect, owner, [weakHelper](const Call& call, const Responder&) {
        ArgumentReader(call.args).finish();
        if (auto h = weakHelper.lock()) h->disconnect(call.peer.uid);
    });
    return iface;
}

// Stores the names in Constants right away, since the queues created in start() build their names
// from them.
OpenVPNHelper::OpenVPNHelper(const std::string& helperServiceName, const std::string& appName,
                             const std::string& appBundleId, HelperSettings settings)
    : settings_(std::move(settings)) {
    Constants::setHelperServiceName(helperServiceName);
    Constants::setMainExecutableName(appName);
    Constants::setMainExecutableBundleId(appBundleId);
}

OpenVPNHelper::~OpenVPNHelper() = default;

// Blocks until the listener stops. Returns 1 when the own signature does not verify or the socket
// cannot be opened, and 0 after a requested stop.
int OpenVPNHelper::start() {
    helperLog("Will start service");
    // Callers and programs are compared with the helper's own signature: checked once, here.
    try {
        CodeSignValidator::ownSigningInformation();
    } catch (const CertificatesError& e) {
        helperLog(std::string("The helper's own signature does not verify: ") + e.what());
        return 1;
    }
    std::error_code ec;
    // An already existing directory is no error here, and the chmod after it sets owner-only
    // access in that case too.
    std::filesystem::create_directories(settings_.paths.runDirectory, ec);
    ::chmod(settings_.paths.runDirectory.c_str(), 0700);
    // Done before the listener exists, so that no process started for a new connect can be among
    // those ended.
    Driver::killLeftovers(settings_.paths);

    auto handler = std::make_shared<ConnectionHandler>(settings_);
    handler->start();
    std::weak_ptr<ConnectionHandler> weak = handler;
    // Mode 0666 lets any local user open the socket; who is admitted is decided by
    // shouldAcceptNewConnection. Both callbacks hold the handler weakly and turn a peer away, or
    // do nothing, once it is gone.
    auto listener = std::make_unique<platform::ipc::Listener>(
        platform::ipc::Listener::Options{settings_.socketPath, 0666, {}},
        [weak](const PeerCredentials& peer) {
            auto h = weak.lock();
            return h && h->shouldAcceptNewConnection(peer);
        },
        [weak](std::shared_ptr<platform::ipc::Connection> connection) {
            if (auto h = weak.lock()) h->accept(connection);
        });
    try {
        listener->start();
    } catch (const std::exception& e) {
        helperLog(std::string("Cannot listen on ") + settings_.socketPath + ": " + e.what());
        return 1;
    }
    {
        std::lock_guard lock(mutex_);
        // A stop() that came before listener_ was set had nothing to stop and left only the flag.
        // Checking it under the same lock makes sure that such a request is not lost.
        if (stopRequested_) return 0;
        handler_ = handler;
        listener_ = std::move(listener);
    }
    helperLog("Listening on " + settings_.socketPath);
    // Runs without the mutex, because stop() needs it to reach the listener from another thread.
    listener_->run();
    // Leaving no tunnel behind (the next start would end it anyway), and starting none: connections
    // still open may send a connect after this.
    handler->helper()->stop();
    // Without this wait the method could return, and the process end, before the queued disconnect
    // has run.
    handler->helper()->drain();
    helperLog("Running service");
    return 0;
}

// Works at any time: before the listener is stored the flag makes start() return early, and
// afterwards the listener itself is stopped.
void OpenVPNHelper::stop() {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    if (listener_) listener_->stop();
}

}  // namespace OvpnBridgeKit
