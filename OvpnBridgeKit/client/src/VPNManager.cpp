/*
 * Reaches the helper over a local socket, installs it when it does not answer, and asks it to
 * start or stop the tunnel. connect() and disconnect() both go through prepare(), which queries
 * the helper's version and, without one, runs one installation and queries again; the request
 * itself is then sent from the serial serviceQueue_. The helper's own messages come in through the
 * exported interface and reach the delegate as VPNManagerState. mutex_ guards the shared fields
 * and is released before waiters or the delegate are called, so these may call back in. Callbacks
 * hold weak pointers, so the object must be owned by a shared_ptr.
 */
#include "OvpnBridgeKit/VPNManager.h"

#include "OvpnBridgeKit/OvpnBridgeKitLogger.h"
#include "OvpnBridgeKit/VPNParamsBuilder.h"
#include "ipc/Message.h"

namespace OvpnBridgeKit {
namespace {

namespace HI = HelperInterface;
using platform::ipc::ErrorCode;
using platform::servicemanagement::InstallError;
using platform::servicemanagement::InstallResult;

constexpr const char* kPrefix = "[VPN][OvpnBridgeKit][VPNManager] ";
// Upper limit for the identifier and address texts in the helper's messages; raw output may be as
// long as a frame.
constexpr std::size_t kMaxTextLength = 64 * 1024;

void logInfo(const std::string& text) {
    // Without a logger the message is dropped. The shared pointer keeps the logger alive until the
    // call returns.
    if (auto l = logger()) l->info(kPrefix + text);
}
void logDebug(const std::string& text) {
    if (auto l = logger()) l->debug(kPrefix + text);
}
void logError(const std::string& text) {
    if (auto l = logger()) l->error(kPrefix + text);
}

}  // namespace

VPNManager::VPNManager(HelperClientEnvironment environment)
    : environment_(std::move(environment)),
      serviceQueue_(Constants::helperServiceName() + ".OpenVPNServiceQueue") {}

VPNManager::~VPNManager() {
    std::shared_ptr<platform::ipc::Connection> connection;
    {
        std::lock_guard lock(mutex_);
        // Moved out under the lock and invalidated without it. The handlers' weak pointers no
        // longer lock at this point, so this end of the connection is reported to nobody.
        connection = std::move(connection_);
    }
    if (connection) connection->invalidate();
}

void VPNManager::setDelegate(std::weak_ptr<VPNManagerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// The clock used for the pause between installations; the environment can supply its own in place
// of the system's.
platform::Scheduler& VPNManager::scheduler() const {
    return environment_.scheduler ? *environment_.scheduler : platform::Scheduler::system();
}

std::optional<std::string> VPNManager::helperVersion() const {
    std::lock_guard lock(mutex_);
    return helperVersion_;
}

std::optional<OpenVPNConnectionConfig> VPNManager::currentVPNConfig() const {
    std::lock_guard lock(mutex_);
    return currentVPNConfig_;
}

std::optional<std::string> VPNManager::assignedIp() const {
    std::lock_guard lock(mutex_);
    return assignedIp_;
}

DataUsage VPNManager::dataUsage() const {
    std::lock_guard lock(mutex_);
    return dataUsage_;
}

// Null before the first registration and after the connection was dropped. The caller's shared
// pointer keeps the connection object alive while it is used.
std::shared_ptr<platform::ipc::Connection> VPNManager::serviceProxy() const {
    std::lock_guard lock(mutex_);
    return connection_;
}

ErrorObject VPNManager::errorObject(Exception exception, const std::string& detail) {
    const std::string name = exception == Exception::failedToStartHelperService ? "failedToStartHelperService"
                                                                                : "failedToRetrievePassword";
    // The code is the enumerator's value, and a detail follows the name:
    // "failedToStartHelperService: no helper installer".
    return {kExceptionDomain, static_cast<std::int64_t>(exception),
            detail.empty() ? name : name + ": " + detail};
}

ErrorObject VPNManager::errorObject(const platform::ipc::RemoteError& error) {
    // With this code the helper passes on an error of its own, with domain and number, which go
    // through unchanged.
    if (error.code == ErrorCode::failed) return {error.domain, error.domainCode, error.message};
    // Refusals of the connection itself (bad arguments, not permitted, …) carry the wire code.
    return {"OvpnBridgeKit.HelperConnection", static_cast<std::int64_t>(error.code), error.message};
}

// Labels a report with the server and tag of the latest connect(); before the first one both keep
// their defaults.
VPNManagerState VPNManager::makeState(DriverState state, std::optional<ErrorObject> error) const {
    VPNManagerState s;
    {
        std::lock_guard lock(mutex_);
        if (currentVPNConfig_) {
            s.serverAddress = currentVPNConfig_->serverIp;
            s.tag = currentVPNConfig_->tag;
        }
    }
    s.driverState = state;
    s.error = std::move(error);
    return s;
}

std::shared_ptr<VPNManagerDelegate> VPNManager::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void VPNManager::setVPNState(DriverState state) {
    // No error is attached here, even when the state itself is error; didFailToConnect is the way
    // to report one.
    const auto report = makeState(state, std::nullopt);
    if (auto d = delegate()) d->vpnManagerStateChange(report);
}

void VPNManager::didFailToConnect(std::optional<ErrorObject> error) {
    const auto report = makeState(DriverState::error, std::move(error));
    if (auto d = delegate()) d->vpnManagerDidFailToConnect(report);
}

// --- the helper's messages -------------------------------------------------------------------

std::shared_ptr<const platform::ipc::Interface> VPNManager::makeExportedInterface() {
    using platform::ipc::ArgumentReader;
    using platform::ipc::Call;
    using platform::ipc::Responder;
    auto iface = std::make_shared<platform::ipc::Interface>("OpenVPNHelperAppConnection");
    // The far end is the socket this process connected to. When requiredPeerUid is set,
    // registerHelper compares the peer's uid before it attaches this interface.
    const auto any = platform::ipc::Permission::anyCaller();
    // The manager owns the connection and the connection holds these handlers; a shared pointer
    // here would close a circle and keep the manager alive for good.
    std::weak_ptr<VPNManager> weak = weak_from_this();

    iface->add(HI::App::kStateChanged, any, [weak](const Call& call, const Responder&) {
        ArgumentReader args(call.args);
        const auto value = args.integer(HI::Key::kState);
        args.string(HI::Key::kIdentifier, kMaxTextLength);  // not used: the request is ours
        args.finish();
        auto self = weak.lock();
        if (!self) return;
        // Values outside the helper's states are ignored.
        if (const auto state = driverStateFromValue(value)) self->setVPNState(*state);
    });
    iface->add(HI::App::kFailedToConnect, any, [weak](const Call& call, const Responder&) {
        ArgumentReader(call.args).finish();
        auto self = weak.lock();
        if (!self) return;
        // Disconnected goes first so that the failure is the last word: observers see
        // disconnected, then error. The message brings no reason, hence the nullopt below.
        self->setVPNState(DriverState::disconnected);
        self->didFailToConnect(std::nullopt);
    });
    iface->add(HI::App::kDataUsage, any, [weak](const Call& call, const Responder&) {
        ArgumentReader args(call.args);
        DataUsage usage{args.integer(HI::Key::kBytesIn), args.integer(HI::Key::kBytesOut)};
        args.finish();
        if (auto self = weak.lock()) {
            // Both counters are replaced together under the lock, so dataUsage() cannot mix two
            // reports.
            std::lock_guard lock(self->mutex_);
            self->dataUsage_ = usage;
        }
    });
    iface->add(HI::App::kAssignIp, any, [weak](const Call& call, const Responder&) {
        ArgumentReader args(call.args);
        auto ip = args.string(HI::Key::kIp, kMaxTextLength);
        args.string(HI::Key::kIdentifier, kMaxTextLength);
        args.finish();
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            // Only stored for assignedIp(); the delegate is not told. The next connect() clears
            // it.
            self->assignedIp_ = std::move(ip);
        }
    });
    iface->add(HI::App::kRawOutput, any, [weak](const Call& call, const Responder&) {
        ArgumentReader args(call.args);
        const auto output = args.string(HI::Key::kOutput, platform::ipc::kMaxFrameSize);
        args.finish();
        // The lock only tests whether the manager still exists; logging needs nothing from it.
        if (weak.lock()) logDebug("Raw output: " + output);
    });
    return iface;
}

// --- registration, installation -------------------------------------------------------------

void VPNManager::registerHelper(RegisterCompletion completion) {
    // Copied out so that the completion runs without the lock. With a known version it runs on the
    // caller's thread before this method returns; otherwise it waits in waiters_ until
    // finishRegistration.
    std::optional<std::string> known;
    {
        std::lock_guard lock(mutex_);
        known = helperVersion_;
        if (!known) {
            // Moved only on this branch, so the completion is still intact for the direct call
            // below when the version is known.
            waiters_.push_back(std::move(completion));
            // One registration at a time; later callers wait for its answer.
            if (registering_) return;
            registering_ = true;
            // Null stands for an attempt that has no connection yet; the early failures below
            // finish it by passing nullptr.
            registeringConnection_ = nullptr;
        }
    }
    if (known) {
        logInfo("Helper (" + *known + ") is already running. Won't attempt to create XPC connection again.");
        completion(known);
        return;
    }
    std::shared_ptr<platform::ipc::Connection> connection;
    try {
        connection = platform::ipc::Connection::connectTo(environment_.socketPath);
    } catch (const std::exception&) {
        // Nobody listens (not installed, not running): what the platform reports as an invalidated
        // connection.
        logInfo("Helper connection invalidation handler called.");
        finishRegistration(nullptr, std::nullopt);
        return;
    }
    // Done before any handler is set or any message is sent, so a socket of another user receives
    // no request. This connection is not in connection_ yet, which is why it is invalidated
    // directly.
    if (environment_.requiredPeerUid && connection->peer().uid != *environment_.requiredPeerUid) {
        logError("[unexpected] The helper's socket belongs to uid " + std::to_string(connection->peer().uid) +
                 ", not to the helper");
        connection->invalidate();
        logInfo("Helper connection invalidation handler called.");
        finishRegistration(nullptr, std::nullopt);
        return;
    }
    std::weak_ptr<VPNManager> weak = weak_from_this();
    // Serves only as an identity to compare with connection_ and registeringConnection_. It is not
    // dereferenced, so it may outlive the connection.
    const platform::ipc::Connection* raw = connection.get();
    connection->setExportedInterface(makeExportedInterface());
    connection->setInvalidationHandler([weak, raw] {
        if (auto self = weak.lock()) self->connectionEnded(raw);
    });
    {
        // Both fields must be set before resume(): from then on the handlers can run, and they
        // recognise their connection by these fields.
        std::lock_guard lock(mutex_);
        connection_ = connection;
        registeringConnection_ = raw;
    }
    connection->resume();
    connection->call(HI::Service::kHelperVersion, {}, [weak, raw](const platform::ipc::Result& result) {
        auto self = weak.lock();
        if (!self) return;
        if (result.error && result.error->code == ErrorCode::connectionClosed)
            return;  // the handler reports it
        std::optional<std::string> version;
        if (!result.error) {
            auto it = result.value.find(HI::Key::kVersion);
            // Anything but a string of at most 256 bytes leaves the version empty and is treated
            // like no answer.
            if (it != result.value.end() && it->is_string() &&
                it->get_ref<const std::string&>().size() <= 256) {
                version = it->get<std::string>();
            }
        }
        if (!version) {
            // An answer that is not a version is no answer: this is not a helper we can use. A
            // user outside the operator group is told so; installing the helper adds the user.
            if (result.error && result.error->code == ErrorCode::notOperator) {
                logError("The helper refused this user: not one of its operators (" + result.error->message + ")");
            } else {
                logError("[unexpected] Helper answered the version query without a version");
            }
            std::shared_ptr<platform::ipc::Connection> dropped;
            {
                std::lock_guard lock(self->mutex_);
                // Another thread may have dropped or replaced the connection in the meantime; a
                // newer one must stay.
                if (self->connection_.get() == raw) dropped = std::move(self->connection_);
            }
            // If the invalidation handler runs first, it finishes this registration with the same
            // empty version, and the call below then finds nothing left to do.
            if (dropped) dropped->invalidate();
            self->finishRegistration(raw, std::nullopt);
            return;
        }
        logInfo("Helper version: " + *version + ".");
        self->finishRegistration(raw, version);
    });
}

void VPNManager::finishRegistration(const platform::ipc::Connection* connection,
                                    std::optional<std::string> version) {
    std::vector<RegisterCompletion> waiters;
    {
        std::lock_guard lock(mutex_);
        // Lets through only the attempt under way. A late or second answer for a connection is
        // ignored, so no waiter is called twice.
        if (!registering_ || registeringConnection_ != connection) return;
        registering_ = false;
        registeringConnection_ = nullptr;
        // Remembered only while this connection is still the current one. If it was dropped
        // meanwhile, the waiters still get the version but the next registerHelper asks again.
        if (version && connection && connection_.get() == connection) helperVersion_ = version;
        waiters.swap(waiters_);
    }
    // Called after the lock is released and registering_ is cleared, so a waiter can start a new
    // registration itself.
    for (auto& w : waiters) w(version);
}

// Tells three endings apart: a helper that had given its version is lost and reported as
// disconnected, one that ends during registration has refused us, and a connection we dropped
// ourselves is passed over.
void VPNManager::connectionEnded(const platform::ipc::Connection* connection) {
    bool hadVersion = false;
    {
        std::lock_guard lock(mutex_);
        if (connection_.get() == connection) {
            hadVersion = helperVersion_.has_value();
            // Without a version the next registerHelper opens a new connection, which then takes
            // the place of this ended one in connection_.
            helperVersion_.reset();
        }
    }
    if (hadVersion) {
        // The helper went away (it ended, or was restarted): the tunnel state is unknown to us.
        logInfo("Helper service interrupted");
        setVPNState(DriverState::disconnected);
        return;
    }
    bool pending = false;
    {
        std::lock_guard lock(mutex_);
        pending = registering_ && registeringConnection_ == connection;
    }
    if (!pending) return;  // dropped by us after its registration had ended
    // The helper closes a caller it does not admit before answering anything.
    logInfo("Interruption handler called.");
    logInfo("Helper refused to create connection.");
    finishRegistration(connection, std::nullopt);
}

void VPNManager::invalidateConnection() {
    logDebug("Invalidating Helper connection");
    std::shared_ptr<platform::ipc::Connection> connection;
    {
        std::lock_guard lock(mutex_);
        helperVersion_.reset();
        // Cleared before invalidate(), so connectionEnded no longer recognises the connection and
        // does not report our own drop as a lost tunnel.
        connection = std::move(connection_);
    }
    if (connection) connection->invalidate();
}

InstallResult VPNManager::installHelper() {
    // Without an installer this takes the same path as a failed installation, including the pause
    // before the next try.
    if (!environment_.installer) {
        return InstallResult::failure(InstallError::Kind::authorizationUnavailable, "no helper installer");
    }
    auto result = environment_.installer->install(Constants::helperServiceName());
    if (!result.ok()) {
        // The kinds differ only in what is logged; the result goes back unchanged.
        switch (result.error->kind) {
            case InstallError::Kind::authorizationUnavailable:
                logError("Helper authorization creation status not success");
                break;
            case InstallError::Kind::authorizationDenied:
                logError("Helper authorization copy rights status not success");
                break;
            case InstallError::Kind::installFailed:
                logError("SMJobBless error: " + result.error->message);
                break;
        }
    }
    return result;
}

void VPNManager::prepare(PrepareCompletion completion) {
    std::weak_ptr<VPNManager> weak = weak_from_this();
    registerHelper([weak, completion = std::move(completion)](std::optional<std::string> version) mutable {
        auto self = weak.lock();
        // After shutdown the completion is dropped without being called, so nothing new is
        // installed or sent.
        if (!self || self->isShutDown()) return;
        if (version) {
            logInfo("Starting Helper service: v" + *version);
            completion(true, std::nullopt);
            return;
        }
        {
            // One installation at a time: a connect and a disconnect that both found no helper
            // share one approval dialog and its outcome.
            std::lock_guard lock(self->mutex_);
            self->installWaiters_.push_back(std::move(completion));
            // Later callers only leave their completion; finishInstall calls them all with the
            // outcome of the running installation.
            if (self->installing_) return;
            self->installing_ = true;
        }
        logInfo("Installing Helper service...");
        // Clears what is left of the earlier attempt, so the registration after the installation
        // connects anew.
        self->invalidateConnection();
        // Installing may show an approval dialog and wait for it: never on the caller's thread.
        self->serviceQueue_.async([weak] {
            if (auto self = weak.lock()) self->installAndRegister();
        });
    });
}

void VPNManager::finishInstall(bool ready, std::optional<ErrorObject> failure) {
    std::vector<PrepareCompletion> waiters;
    {
        std::lock_guard lock(mutex_);
        // Reset before the waiters run, so one of them can call prepare() again and start a new
        // installation.
        installing_ = false;
        waiters.swap(installWaiters_);
    }
    for (auto& w : waiters) w(ready, failure);
}

void VPNManager::installAndRegister() {
    if (isShutDown()) return;
    // This lambda and the next capture a bare this. They are called either within this method or
    // in the callback below, after its weak pointer has been locked.
    auto completion = [this](bool ready, std::optional<ErrorObject> failure) {
        finishInstall(ready, std::move(failure));
    };
    std::optional<ErrorObject> blocked;
    {
        std::lock_guard lock(mutex_);
        // With a delay of 30 seconds, say, and a failure at second 100, a connect at second 110
        // gets the stored failure, while one at second 130 installs again.
        if (installBlockedUntil_ && scheduler().now() < *installBlockedUntil_) blocked = lastInstallFailure_;
    }
    if (blocked) {
        // The last installation ended without a helper a moment ago; asking again at once would
        // only put the same dialog in front of the user once per server of a connect run.
        logError("Helper service installation failed");
        completion(false, blocked);
        return;
    }
    auto remember = [this](const ErrorObject& failure) {
        std::lock_guard lock(mutex_);
        installBlockedUntil_ = scheduler().now() + environment_.installRetryDelay;
        lastInstallFailure_ = failure;
    };
    // Holds the serial queue until the installer returns, so requests queued behind it wait as
    // well.
    const auto installed = installHelper();
    if (!installed.ok()) {
        logError("Helper service installation failed");
        // The installer's message becomes the detail of the error that didFailToConnect later
        // hands to the delegate.
        const auto failure = errorObject(Exception::failedToStartHelperService, installed.error->message);
        remember(failure);
        completion(false, failure);
        return;
    }
    logInfo("Helper service installed successfully");
    std::weak_ptr<VPNManager> weak = weak_from_this();
    registerHelper([weak, remember, completion](std::optional<std::string> version) {
        auto self = weak.lock();
        if (!self) return;
        if (version) {
            logInfo("Starting Helper service after installation: v" + *version);
            {
                std::lock_guard lock(self->mutex_);
                // A working helper lifts the pause, so a later installation is not held up by an
                // old failure.
                self->installBlockedUntil_.reset();
                self->lastInstallFailure_.reset();
            }
            completion(true, std::nullopt);
            return;
        }
        logError("Failed to start Helper service");
        const auto failure =
            errorObject(Exception::failedToStartHelperService, "the installed helper does not answer");
        // An installed helper that stays silent counts as a failed installation too and starts the
        // same pause, so the next connect does not install again at once.
        remember(failure);
        completion(false, failure);
    });
}

// --- connect, disconnect ---------------------------------------------------------------------

void VPNManager::registerAhead() {
    // Calls registerHelper directly and not prepare(), so a missing helper is not installed and no
    // dialog appears. The version it finds lets a later prepare() answer at once.
    registerHelper([](std::optional<std::string>) {});
}

// The configuration file and binaries folder for one connect, or why they could not be made.
struct VPNManager::PreparedParams {
    // Written by the first queue block of connect() and read by a later one. The serial queue
    // keeps the two apart, so no lock is needed.
    std::string resourcesPath;
    std::string configPath;
    // When this is set both paths are still empty, so it must be checked before they are used.
    std::optional<ErrorObject> failure;
};

void VPNManager::connect(const OpenVPNConnectionConfig& config) {
    {
        std::lock_guard lock(mutex_);
        // Stored before anything is started, because each report takes its server address and tag
        // from here. The address and counters of the previous tunnel are cleared with it.
        currentVPNConfig_ = config;
        assignedIp_.reset();
        dataUsage_ = {};
    }
    std::weak_ptr<VPNManager> weak = weak_from_this();
    // The file is written on the serial queue while the helper is being reached; the connect
    // message is queued after it, so it is sent only once the file is complete. Its outcome counts
    // only when the helper is ready (a helper that cannot be reached is what is reported then).
    auto params = std::make_shared<PreparedParams>();
    // Works on its own copy of the configuration, so another connect() in the meantime does not
    // change what is written here.
    serviceQueue_.async([weak, config, params] {
        auto self = weak.lock();
        if (!self) return;
        try {
            VPNParamsBuilder built(config, self->environment_.templateValues, self->environment_.binariesPath);
            params->resourcesPath = built.binariesPath;
            params->configPath = built.configFilePath;
        } catch (const std::exception& e) {
            params->failure = VPNParamsBuilder::errorObject(e);
            // Names the folder or the file step that failed; the configuration's contents (the
            // credentials among them) are never part of it.
            if (dynamic_cast<const VPNParamsBuilder::Error*>(&e)) {
                const auto& folder = self->environment_.binariesPath;
                logError("Cannot connect: the binaries folder " +
                         (folder && !folder->empty() ? "\"" + *folder + "\" does not exist or is not a folder"
                                                     : std::string("is not set")));
            } else {
                logError(std::string("Cannot connect: the configuration file could not be written (") + e.what() + ")");
            }
        }
    });
    prepare([weak, config, params](bool ready, std::optional<ErrorObject> failure) {
        auto self = weak.lock();
        if (!self) return;
        if (!ready) {
            // Disconnected first and then the failure, in the same order as for the helper's own
            // failure message, so the status ends as error.
            self->setVPNState(DriverState::disconnected);
            self->didFailToConnect(failure ? failure
                                           : errorObject(Exception::failedToStartHelperService, ""));
            return;
        }
        // Holds even when prepare() answers on the caller's thread at once: the block that writes
        // the file was queued before prepare() was called.
        self->serviceQueue_.async([weak, config, params] {
            auto self = weak.lock();
            if (!self) return;
            if (params->failure) {
                self->setVPNState(DriverState::disconnected);
                self->didFailToConnect(params->failure);
                return;
            }
            self->sendConnect(config, params->resourcesPath, params->configPath);
        });
    });
}

void VPNManager::sendConnect(const OpenVPNConnectionConfig& config, const std::string& resourcesPath,
                             const std::string& configPath) {
    auto proxy = serviceProxy();
    if (!proxy) return;
    // The server address doubles as the identifier. A configuration without DNS servers sends an
    // empty list, so the key is present in either case.
    nlohmann::json args = {
        {HI::Key::kIdentifier, config.serverIp},
        {HI::Key::kResourcesPath, resourcesPath},
        {HI::Key::kConfigPath, configPath},
        {HI::Key::kDns, config.dnsServers.value_or(std::vector<std::string>{})},
        {HI::Key::kUsername, config.username},
        {HI::Key::kPassword, config.password},
    };
    std::weak_ptr<VPNManager> weak = weak_from_this();
    // Answered only when the start fails; success shows as state messages.
    proxy->call(HI::Service::kConnect, std::move(args), [weak](const platform::ipc::Result& result) {
        auto self = weak.lock();
        if (!self || !result.error) return;
        // A connection that ends leaves the call unanswered; the connection's end is reported.
        if (result.error->code == ErrorCode::connectionClosed) return;
        logError("Error: " + result.error->message);
        // No disconnected state goes ahead of the failure here, unlike in connect().
        self->didFailToConnect(errorObject(*result.error));
    });
}

void VPNManager::disconnect() {
    std::weak_ptr<VPNManager> weak = weak_from_this();
    // With no helper reachable this can lead to an installation as well, or share one that a
    // connect has already started.
    prepare([weak](bool ready, std::optional<ErrorObject>) {
        auto self = weak.lock();
        if (!self) return;
        // A helper that cannot be reached is shown as disconnected; the error is left out and
        // didFailToConnect is not called.
        if (!ready) {
            logDebug("Failed to initialize helper service");
            self->setVPNState(DriverState::disconnected);
            return;
        }
        // Goes through the queue so that it keeps its place behind a connect message queued
        // earlier.
        self->serviceQueue_.async([weak] {
            auto self = weak.lock();
            if (!self) return;
            if (auto proxy = self->serviceProxy()) proxy->send(HI::Service::kDisconnect);
        });
    });
}

void VPNManager::waitForServiceQueue() {
    // The empty block runs after everything queued before it, so returning means that work is
    // done. A block on this queue must not call this, as it would wait for itself.
    serviceQueue_.sync([] {});
}

bool VPNManager::isShutDown() const {
    std::lock_guard lock(mutex_);
    return shutDown_;
}

void VPNManager::shutdown() {
    {
        std::lock_guard lock(mutex_);
        // Set before the connection is dropped. Dropping it can end a running registration and
        // wake its waiters, and prepare() would otherwise answer the empty version with an
        // installation.
        shutDown_ = true;
    }
    invalidateConnection();
    // An installation already under way is waited for, so this can block for as long as its dialog
    // is open.
    waitForServiceQueue();
}

}  // namespace OvpnBridgeKit
