/*
 * Bridges the IKEv2 library's manager and the delegate that follows this driver's status. Requests
 * go down once a VPNConfig has been turned into the library's own form; statuses and failures come
 * back through a hop to the main queue and end in handle or reportFailure. handle and the later
 * insights answer share status_, so a connection is reported in two steps and the answer checks
 * the state again. Objects are built through make, since the callbacks need a shared owner to hold
 * weakly.
 */
#include "VPN/IKEv2Driver.h"

#include "Core/NotificationNames.h"
#include "IkeTunnelKit/IkeTunnelKitConfiguration.h"
#include "VPN/VPNError.h"
#include "VPN/VPNErrorException.h"
#include "VPN/VPNWrapper.h"

namespace orbis {
namespace {

using IkeTunnelKit::IKEv2VPNManagerStatus;

// The library's queue and group, one pair for the process: the library's configuration is
// process-wide, and replacing it while work runs would split that work.
struct LibraryQueue {
    std::shared_ptr<platform::SerialQueue> queue =
        std::make_shared<platform::SerialQueue>(IKEv2Driver::kLibraryQueueLabel);
    platform::DispatchGroup group;
};

LibraryQueue& libraryQueue() {
    static auto* q = new LibraryQueue();  // for the process: library work may still run at exit
    return *q;
}

}  // namespace

IKEv2Driver::IKEv2Driver(std::shared_ptr<IkeTunnelKit::IKEv2VPNManager> ikeManager,
                         std::shared_ptr<IPInsightsManagerProtocol> ipInsightsManager,
                         std::optional<std::string> profileName)
    : ikeManager_(std::move(ikeManager)),
      ipInsightsManager_(std::move(ipInsightsManager)),
      profileName_(std::move(profileName)) {}

std::shared_ptr<IKEv2Driver> IKEv2Driver::make(std::shared_ptr<IkeTunnelKit::IKEv2VPNManager> ikeManager,
                                               std::shared_ptr<IPInsightsManagerProtocol> ipInsightsManager,
                                               std::optional<std::string> profileName,
                                               std::shared_ptr<IkeTunnelKit::IkeTunnelKitLogger> logger,
                                               platform::NotificationCenter* notificationCenter) {
    if (!ikeManager) throw std::invalid_argument("IKEv2Driver needs the IKEv2 manager");
    // The constructor is private, so make_shared can't be used. The shared pointer must exist
    // before the registrations below, because weak_from_this and the weak captures depend on it.
    std::shared_ptr<IKEv2Driver> driver(
        new IKEv2Driver(std::move(ikeManager), std::move(ipInsightsManager), std::move(profileName)));
    auto& center = notificationCenter ? *notificationCenter : platform::NotificationCenter::defaultCenter();
    // The driver owns this observation, so a strong capture in its handler would keep the driver
    // alive through its own member.
    driver->bundlesObservation_ = platform::Observation(
        center, center.addObserver(NotificationName::serverBundlesDidChangeNotification, nullptr,
                                   [weak = std::weak_ptr(driver)](const platform::Notification& n) {
                                       if (auto self = weak.lock()) self->onServerBundlesDidChange(n);
                                   }));
    // The manager's immediate answer is only queued for the main thread, so a caller there can
    // still set the driver's delegate before that first status is handled.
    driver->ikeManager_->registerStatusObserver(
        std::static_pointer_cast<IkeTunnelKit::IKEv2VPNManagerStatusObserver>(driver));
    driver->ikeManager_->setDelegate(std::static_pointer_cast<IkeTunnelKit::IKEv2VPNManagerDelegate>(driver));
    if (logger) {
        auto& library = libraryQueue();
        IkeTunnelKit::IkeTunnelKitConfiguration::set(library.queue, library.group, std::move(logger));
    }
    return driver;
}

IKEv2Driver::~IKEv2Driver() {
    // The observer is named by its raw base pointer, because no shared pointer to this object can
    // be obtained any more during destruction.
    ikeManager_->unregisterStatusObserver(
        static_cast<const IkeTunnelKit::IKEv2VPNManagerStatusObserver*>(this));
    if (currentIPInsightsTask_ && currentIPInsightsTask_->cancel) currentIPInsightsTask_->cancel();
}

std::optional<IkeTunnelKit::IKEv2VPNConnectionConfig> IKEv2Driver::connectionConfig(
    const std::optional<std::string>& profileName, const VPNConfig& config) {
    if (!config.credentials) return std::nullopt;
    auto reference = config.credentials->passwordReference();
    if (!reference) return std::nullopt;
    std::optional<std::string> remoteIdentifier;
    if (config.sablegateConfig && config.sablegateConfig->enabled)
        remoteIdentifier = kThreatBlockingRemoteIdentifier;
    return IkeTunnelKit::IKEv2VPNConnectionConfig(profileName, remoteIdentifier, config.serverIp,
                                                  config.credentials->username(), std::move(*reference),
                                                  config.tag);
}

void IKEv2Driver::connect(VPNConfig::Ref config) {
    auto request = config ? connectionConfig(profileName_, *config) : std::nullopt;
    if (!request) {
        VPNWrapper::error("[VPN][IKEv2Driver] No keychain reference for the VPN password; the try to " +
                          (config ? config->serverIp : std::string("nil")) + " failed");
        // Queued instead of called directly, so the delegate is not called back from inside
        // connect.
        platform::DispatchQueue::main().async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->reportFailure();
        });
        return;
    }
    ikeManager_->connect(*request, config->onDemandConfig.rules);
}

void IKEv2Driver::createProfile(VPNConfig::Ref config, std::function<void()> onSuccess,
                                ErrorHandler onFailure) {
    auto request = config ? connectionConfig(profileName_, *config) : std::nullopt;
    if (!request) {
        // This failure runs on the caller's stack before createProfile returns, unlike the
        // library's outcomes, so callers must be ready for both.
        if (onFailure) onFailure(std::make_exception_ptr(VPNErrorException(VPNError::invalidConfiguration)));
        return;
    }
    // The library answers on a queue of its own; the callers are screens of the main thread.
    ikeManager_->createProfile(
        *request,
        [onSuccess] {
            platform::DispatchQueue::main().async([onSuccess] {
                if (onSuccess) onSuccess();
            });
        },
        [onFailure](const IkeTunnelKit::VPNOperationError& e) {
            platform::DispatchQueue::main().async([onFailure, e] {
                if (onFailure) onFailure(std::make_exception_ptr(IKEv2OperationFailure(e)));
            });
        });
}

void IKEv2Driver::disconnect(bool disableOnDemand) {
    ikeManager_->disconnect(disableOnDemand);
}

// The completion is checked for null only when the answer arrives, so the library is asked even
// without one.
void IKEv2Driver::isVPNProfileSet(std::function<void(bool)> completion) {
    ikeManager_->isVPNProfileSet([completion = std::move(completion)](bool exists) {
        platform::DispatchQueue::main().async([completion, exists] {
            if (completion) completion(exists);
        });
    });
}

void IKEv2Driver::deleteProfile() {
    ikeManager_->deleteProfile();
}

void IKEv2Driver::ikev2VPNManagerStatusDidChange(const IKEv2VPNManagerStatus& status) {
    platform::DispatchQueue::main().async([weak = weak_from_this(), status] {
        if (auto self = weak.lock()) self->handle(status);
    });
}

// Feeds the manager's present status through the usual path, so it is mapped again after the
// bundles change; a connected status that maps to the stored one is dropped in handle.
void IKEv2Driver::onServerBundlesDidChange(const platform::Notification&) {
    ikev2VPNManagerStatusDidChange(ikeManager_->currentStatus());
}

void IKEv2Driver::didFailToConnectToVPN() {
    platform::DispatchQueue::main().async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->reportFailure();
    });
}

void IKEv2Driver::reportFailure() {
    if (delegate_) delegate_->vpnDriverDidFailToConnect(*this);
}

// The field is set first, so a delegate that asks status() during the callback gets the new value.
void IKEv2Driver::report(const VPNStatus& status) {
    status_ = status;
    if (delegate_) delegate_->vpnDriverStatusDidChange(*this, status);
}

void IKEv2Driver::handle(const IKEv2VPNManagerStatus& status) {
    if (status.kind() != IKEv2VPNManagerStatus::Case::connected) {
        // Leaving connected makes a pending address lookup worthless; it is cancelled and cleared
        // before the new status goes out.
        if (currentIPInsightsTask_) {
            if (currentIPInsightsTask_->cancel) currentIPInsightsTask_->cancel();
            currentIPInsightsTask_.reset();
        }
        report(VPNStatus::fromIKEv2(status, std::nullopt));
        return;
    }
    const auto placeholder = VPNStatus::fromIKEv2(status, std::string(" "));
    // For example, connected arrives twice before insights answer: the first reports " " and
    // starts the lookup, the second equals status_ and returns, so no second lookup starts.
    if (placeholder == status_) return;
    report(placeholder);
    startIPInsightsTask(currentIPInsightsTask_, ipInsightsManager_,
                        [weak = weak_from_this(), status](std::optional<std::string> userIp) {
                            auto self = weak.lock();
                            // The lookup may outlast the driver or the connection; without this
                            // check a late answer would report connected again after a disconnect.
                            // A missing address is passed on as none.
                            if (!self || self->status_.kind() != VPNStatus::Case::connected) return;
                            self->report(VPNStatus::fromIKEv2(status, std::move(userIp)));
                        });
}

}  // namespace orbis
