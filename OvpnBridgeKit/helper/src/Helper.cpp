/*
 * Serves connection requests from several users, told apart by uid, with one current Driver at a
 * time. Requests that change the connection run on helperQueue_, which this code relies on to take
 * them in turn, so an old tunnel is down before a new one starts. Each new Driver reports through
 * a Reporter, which adds the owner's uid and passes the report to the delegate. mutex_ guards
 * driver_ and the connected date, as both are also used off the queue. Queued work holds the
 * Helper weakly, so it must be owned by a shared_ptr.
 */
#include "OvpnBridgeKit/Helper.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "OvpnBridgeKit/CodeSignValidator.h"
#include "OvpnBridgeKit/ConfigValidator.h"
#include "OvpnBridgeKit/ConnectionOwnership.h"
#include "OvpnBridgeKit/Constants.h"
#include "OvpnBridgeKit/HelperInterface.h"
#include "OvpnBridgeKit/HelperLog.h"
#include "OvpnBridgeKit/ManagementCommands.h"

namespace OvpnBridgeKit {
namespace {

namespace HI = HelperInterface;

// The numbers go to the application in the error reply, so existing ones must keep their meaning.
// Code 0 in the same domain is used by connect for other exceptions.
enum class HelperErrorCode : std::int64_t { unsafeCredentials = 1, invalidDns = 2, foreignConnection = 3, stopping = 4 };

ErrorObject helperError(HelperErrorCode code, const std::string& text) {
    return {HI::kHelperErrorDomain, static_cast<std::int64_t>(code), text};
}

bool isIpAddress(const std::string& text) {
    unsigned char buf[16];
    return ::inet_pton(AF_INET, text.c_str(), buf) == 1 || ::inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

}  // namespace

// Forwards one driver's reports with the uid its connection belongs to. Holds the Helper weakly.
class Helper::Reporter final : public DriverDelegate {
public:
    // The owner is fixed here, so a late report from a replaced driver still goes to the user it
    // belonged to.
    Reporter(std::weak_ptr<Helper> helper, uid_t owner) : helper_(std::move(helper)), owner_(owner) {}

    void driverStateChanged(DriverState state, const std::string& identifier) override {
        auto h = helper_.lock();
        if (!h) return;
        if (auto d = h->delegate_.lock()) d->ovpnStateChanged(state, identifier, owner_);
        // A connected state after a reconnect sets the date anew. A disconnect does not clear it.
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
    // Null when the Helper or its delegate is gone; the report is then dropped.
    std::shared_ptr<ConnectionStateDelegate> delegate() {
        auto h = helper_.lock();
        return h ? h->delegate_.lock() : nullptr;
    }
    std::weak_ptr<Helper> helper_;
    uid_t owner_;
};

Helper::Helper(HelperSettings settings)
    : settings_(std::move(settings)), helperQueue_(Constants::helperServiceName() + ".HelperQueue") {
    // Other methods use the tunnel without a null check, so one is made when the settings bring
    // none.
    if (!settings_.machineTunnel) settings_.machineTunnel = std::make_shared<MachineTunnel>();
}

// Cannot be part of the constructor, because weak_from_this is empty until a shared_ptr owns the
// Helper. The callback answers false once the Helper or its driver is gone.
void Helper::attachToMachineTunnel() {
    settings_.machineTunnel->setLiveness(MachineTunnel::Kind::openvpn, [weak = weak_from_this()] {
        auto self = weak.lock();
        auto d = self ? self->currentDriver() : nullptr;
        return d && d->holdsTunnel();
    });
}

// Asks about both the current openvpn connection and the machine's tunnel, but reserves nothing;
// connect makes the claim.
bool Helper::mayStart(uid_t caller) const { return mayControl(caller) && settings_.machineTunnel->mayStart(caller); }

Helper::~Helper() = default;

// Returns a copy, which keeps the driver alive while the caller uses it without the lock.
std::shared_ptr<Driver> Helper::currentDriver() const {
    std::lock_guard lock(mutex_);
    return driver_;
}

// Another user's connection looks like no connection at all.
DriverState Helper::state(uid_t caller) const {
    auto current = currentFor(caller);
    return current ? current->first : DriverState::disconnected;
}

std::string Helper::connectionIdentifier(uid_t caller) const {
    auto current = currentFor(caller);
    return current ? current->second : std::string();
}

bool Helper::mayControl(uid_t caller) const {
    auto d = currentDriver();
    return !d || ConnectionOwnership::mayControl(d->owner(), d->holdsTunnel(), caller);
}

// Empty both when there is no driver and when the caller may not see it, so the two cases cannot
// be told apart.
std::optional<std::pair<DriverState, std::string>> Helper::currentFor(uid_t caller) const {
    auto d = currentDriver();
    if (!d || !ConnectionOwnership::sees(d->owner(), caller)) return std::nullopt;
    return std::make_pair(d->state(), d->identifier());
}

void Helper::connectionConnectedDate(uid_t caller,
                                     std::function<void(std::optional<std::chrono::system_clock::time_point>)> reply) {
    helperQueue_.async([weak = weak_from_this(), caller, reply = std::move(reply)] {
        auto self = weak.lock();
        if (!self) return;
        std::optional<std::chrono::system_clock::time_point> date;
        {
            std::lock_guard lock(self->mutex_);
            // Compared with the user the date was recorded for, who need not be the owner of the
            // current driver.
            if (ConnectionOwnership::sees(self->connectedDateOwner_, caller)) date = self->connectedDate_;
        }
        reply(date);
    });
}

// Answered on the queue, so it waits behind a connect or disconnect that is still running.
void Helper::helperVersion(std::function<void(const std::string&)> reply) {
    helperQueue_.async([weak = weak_from_this(), reply = std::move(reply)] {
        if (auto self = weak.lock()) reply(self->settings_.version);
    });
}

// reply is called just for a failure. Success shows in the state reports that reach the delegate.
void Helper::connect(FileAccess caller, std::string identifier, std::string resourcesPath, std::string configPath,
                     std::vector<std::string> dns, std::string username, std::optional<std::string> password,
                     ConnectReply reply) {
    helperQueue_.async([weak = weak_from_this(), caller, identifier = std::move(identifier),
                        resourcesPath = std::move(resourcesPath), configPath = std::move(configPath),
                        dns = std::move(dns), username = std::move(username), password = std::move(password),
                        reply = std::move(reply)] {
        auto self = weak.lock();
        if (!self) return;
        auto fail = [&](const ErrorObject& error) {
            helperLog("Encountered error: " + callerText(error.localizedDescription, 256));
            reply(error);
        };
        // Read and set on the queue alone, hence without a lock.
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
        // The claim comes last among the refusals because a successful one has to be settled
        // afterwards.
        if (!self->mayControl(caller.uid) ||
            !self->settings_.machineTunnel->claim(MachineTunnel::Kind::openvpn, caller.uid)) {
            return fail(helperError(HelperErrorCode::foreignConnection, "The VPN connection belongs to another user."));
        }
        // From here on the claim is settled on every path, once the new driver is current.
        struct Settle {
            MachineTunnel& tunnel;
            uid_t uid;
            // Runs when the block ends, after the catch clauses below as well.
            ~Settle() { tunnel.settle(MachineTunnel::Kind::openvpn, uid); }
        } settle{*self->settings_.machineTunnel, caller.uid};
        if (!resourcesPath.empty() && resourcesPath != std::filesystem::path(self->settings_.paths.ovpnPath).parent_path()) {
            // Programs come only from the helper's own folder, whatever a request names.
            helperLog("Ignoring the requested binaries folder " + callerText(resourcesPath));
        }
        auto old = self->currentDriver();
        // Blocks until the old openvpn has ended and its DNS is restored; a later restore would
        // undo the new tunnel's DNS.
        if (old) old->disconnect();

        const uid_t owner = caller.uid;
        auto driver = std::make_shared<Driver>(identifier, self->settings_.paths, configPath, dns, username, password,
                                               std::move(caller));
        // Called from the driver's own management event, so the disconnect is queued rather than
        // waited for there. The driver is held weakly because a strong pointer in its own handler
        // would keep it alive for good.
        driver->reconnectTimeoutHandler = [weak, owner, armedFor = std::weak_ptr<Driver>(driver)] {
            if (auto h = weak.lock()) {
                h->disconnectDriver(armedFor);
                if (auto d = h->delegate_.lock()) d->ovpnFailedToConnect(owner);
            }
        };
        // Set before connectAsync, whose threads read the delegate without a lock.
        driver->setDelegate(std::make_shared<Reporter>(weak, owner));
        {
            std::lock_guard lock(self->mutex_);
            // Made current before the launch, so that reports arriving during it match what
            // state() returns.
            self->driver_ = driver;
        }
        try {
            // Each kind of exception gets its own error domain. The std::exception clause must
            // stay last, as it would also catch std::system_error.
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
        auto d = self->currentDriver();
        if (!d) return;
        // Checked when the request's turn comes, since the connection may have changed hands while
        // it was queued.
        if (!self->mayControl(caller)) {
            helperLog("Disconnect refused: the VPN connection belongs to uid " + std::to_string(d->owner()));
            return;
        }
        self->disconnectNow();
    });
}

// The comparison on the queue keeps a late timeout of an old driver from ending the connection
// that replaced it.
void Helper::disconnectDriver(const std::weak_ptr<Driver>& driver) {
    helperQueue_.async([weak = weak_from_this(), driver] {
        auto self = weak.lock();
        auto armedFor = driver.lock();
        if (self && armedFor && self->currentDriver() == armedFor) self->disconnectNow();
    });
}

// A connect queued earlier still runs and is then ended here; one queued later is refused.
void Helper::stop() {
    helperQueue_.async([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->stopped_ = true;
            self->disconnectNow();
        }
    });
}

void Helper::disconnectNow() {
    auto d = currentDriver();
    if (!d) return;
    // mutex_ is not held, because the reports sent during the disconnect may ask this Helper for
    // its state.
    d->disconnect();
    std::lock_guard lock(mutex_);
    // Cleared just when it is still the driver that was stopped.
    if (driver_ == d) driver_.reset();
}

// Returns once the work queued before it has run, for example to let a stop() finish.
void Helper::drain() { helperQueue_.sync([] {}); }

}  // namespace OvpnBridgeKit
