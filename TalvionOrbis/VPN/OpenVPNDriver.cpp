/*
 * Drives an OpenVPN tunnel through the bridge library's manager and turns what the library reports
 * into statuses for the delegate. A try goes from connect through makeConnectionConfig to the
 * manager; the outcome comes back through the observer and delegate callbacks, which hop to the
 * main queue and end in handle or reportFailure. The stored status_ ties these together: report
 * updates it, and handle compares against it to drop repeats. The address lookup starts on a
 * connected status and is cancelled on any other, and its answer leads to a second connected
 * report.
 */
#include "VPN/OpenVPNDriver.h"

#include <stdexcept>

#include "Core/NotificationNames.h"
#include "VPN/VPNError.h"
#include "VPN/VPNErrorException.h"
#include "VPN/VPNWrapper.h"
#include "dispatch/DispatchQueue.h"

namespace orbis {
namespace {

using OvpnBridgeKit::OpenVPNManagerStatus;
using Protocol = BackendClientKit::ServerProtocol;

}  // namespace

OpenVPNDriver::OpenVPNDriver(std::shared_ptr<OvpnBridgeKit::OpenVPNManager> openVPNManager,
                             std::shared_ptr<IPInsightsManagerProtocol> ipInsightsManager)
    : openVPNManager_(std::move(openVPNManager)), ipInsightsManager_(std::move(ipInsightsManager)) {}

std::shared_ptr<OpenVPNDriver> OpenVPNDriver::make(std::shared_ptr<OvpnBridgeKit::OpenVPNManager> openVPNManager,
                                                   std::shared_ptr<IPInsightsManagerProtocol> ipInsightsManager,
                                                   std::shared_ptr<OvpnBridgeKit::OvpnBridgeKitLogger> logger,
                                                   platform::NotificationCenter* notificationCenter) {
    if (!openVPNManager) throw std::invalid_argument("OpenVPNDriver needs the OpenVPN manager");
    // Registration below needs a shared_ptr to the driver, which cannot be had inside the
    // constructor. Plain new is used because make_shared cannot reach the private constructor.
    std::shared_ptr<OpenVPNDriver> driver(new OpenVPNDriver(std::move(openVPNManager), std::move(ipInsightsManager)));
    auto& center = notificationCenter ? *notificationCenter : platform::NotificationCenter::defaultCenter();
    // The driver owns this observation, so a strong capture in its callback would make the driver
    // keep itself alive.
    driver->bundlesObservation_ = platform::Observation(
        center, center.addObserver(NotificationName::serverBundlesDidChangeNotification, nullptr,
                                   [weak = std::weak_ptr(driver)](const platform::Notification& n) {
                                       if (auto self = weak.lock()) self->onServerBundlesDidChange(n);
                                   }));
    // The manager's immediate answer is only queued for the main queue, so a caller on the main
    // thread can still set the delegate before that status is handled.
    driver->openVPNManager_->registerStatusObserver(
        std::static_pointer_cast<OvpnBridgeKit::OpenVPNManagerStatusObserver>(driver));
    driver->openVPNManager_->setDelegate(std::static_pointer_cast<OvpnBridgeKit::OpenVPNManagerDelegate>(driver));
    OvpnBridgeKit::set(std::move(logger));
    return driver;
}

OpenVPNDriver::~OpenVPNDriver() {
    // No new shared_ptr to the driver can be made during destruction, so the entry is identified
    // by the address of the observer base.
    openVPNManager_->unregisterStatusObserver(static_cast<const OvpnBridgeKit::OpenVPNManagerStatusObserver*>(this));
    if (currentIPInsightsTask_ && currentIPInsightsTask_->cancel) currentIPInsightsTask_->cancel();
}

std::optional<OvpnBridgeKit::OpenVPNConnectionConfig> OpenVPNDriver::makeConnectionConfig(const VPNConfig& config) {
    if (config.serverProtocol == Protocol::ikev2) return std::nullopt;
    if (!config.credentials) return std::nullopt;
    auto password = config.credentials->password();
    if (!password) return std::nullopt;
    // IKEv2 has already returned above, so whatever is not TCP here is treated as UDP.
    const bool tcp = config.serverProtocol == Protocol::tcp;
    // A TCP try tagged "home" gives "home|openvpn_tcp"; without a tag it gives " |openvpn_tcp".
    const std::string tagText =
        config.tag.value_or(" ") + "|" + BackendClientKit::rawValue(tcp ? Protocol::tcp : Protocol::udp);
    std::optional<std::vector<std::string>> dnsServers;
    // Blocking that is on without a list gives an empty list, not none, which keeps it distinct
    // from blocking that is off.
    if (config.sablegateConfig && config.sablegateConfig->enabled) {
        dnsServers = config.sablegateConfig->dnsServers.value_or(std::vector<std::string>{});
    }
    return OvpnBridgeKit::OpenVPNConnectionConfig(
        std::nullopt, config.serverIp,
        tcp ? OvpnBridgeKit::OpenVPNConnectionProtocol::tcp : OvpnBridgeKit::OpenVPNConnectionProtocol::udp,
        std::move(dnsServers), config.credentials->username(), std::move(*password), tagText);
}

void OpenVPNDriver::connect(VPNConfig::Ref config) {
    auto descriptor = config ? makeConnectionConfig(*config) : std::nullopt;
    if (!descriptor) {
        // Without a report the connect run would wait for this try until it is stopped.
        VPNWrapper::error("[VPN][OpenVPNDriver] No VPN password in the keychain; the try to " +
                          (config ? config->serverIp : std::string("nil")) + " failed");
        // Queued so that the failure reaches the delegate after connect has returned, not in the
        // middle of the caller's call.
        platform::DispatchQueue::main().async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->reportFailure();
        });
        return;
    }
    // A descriptor exists only when config does, so the dereference holds. Reporting first keeps
    // `connecting` ahead of the statuses the library sends for this try.
    report(VPNStatus::connecting(config->tag, config->serverIp, config->serverProtocol));
    openVPNManager_->connect(*descriptor);
}

void OpenVPNDriver::createProfile(VPNConfig::Ref config, std::function<void()> onSuccess, ErrorHandler onFailure) {
    auto descriptor = config ? makeConnectionConfig(*config) : std::nullopt;
    if (!descriptor) {
        if (onFailure) onFailure(std::make_exception_ptr(VPNErrorException(VPNError::invalidConfiguration)));
        return;
    }
    // A library error becomes a runtime_error carrying its description, or its domain when the
    // description is empty, so the message still tells something.
    openVPNManager_->createProfile(
        *descriptor, [onSuccess] { if (onSuccess) onSuccess(); },
        [onFailure](const OvpnBridgeKit::ErrorObject& e) {
            if (onFailure) onFailure(std::make_exception_ptr(std::runtime_error(e.localizedDescription.empty() ? e.domain : e.localizedDescription)));
        });
}

void OpenVPNDriver::disconnect(bool disableOnDemand) { openVPNManager_->disconnect(disableOnDemand); }

void OpenVPNDriver::isVPNProfileSet(std::function<void(bool)> completion) {
    openVPNManager_->isVPNProfileSet([completion = std::move(completion)](bool set) {
        if (completion) completion(set);
    });
}

void OpenVPNDriver::deleteProfile() { openVPNManager_->deleteProfile(); }

void OpenVPNDriver::openVPNManagerStatusDidChange(const OpenVPNManagerStatus& status) {
    // The status is copied because the reference need not outlast this call; the weak pointer lets
    // a queued status lapse once the driver is gone.
    platform::DispatchQueue::main().async([weak = weak_from_this(), status] {
        if (auto self = weak.lock()) self->handle(status);
    });
}

void OpenVPNDriver::onServerBundlesDidChange(const platform::Notification&) {
    // Replays the current status as if the library had just sent it, so the same queue hop and
    // repeat check apply.
    openVPNManagerStatusDidChange(openVPNManager_->currentStatus());
}

void OpenVPNDriver::didFailToConnectToVPN() {
    platform::DispatchQueue::main().async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->reportFailure();
    });
}

// Leaves status_ as it was: a failure is an event for the delegate, not a status.
void OpenVPNDriver::reportFailure() {
    if (delegate_) delegate_->vpnDriverDidFailToConnect(*this);
}

void OpenVPNDriver::report(const VPNStatus& status) {
    // Stored before the call so that a delegate asking for status() inside its callback sees the
    // new value.
    status_ = status;
    if (delegate_) delegate_->vpnDriverStatusDidChange(*this, status);
}

void OpenVPNDriver::handle(const OpenVPNManagerStatus& status) {
    if (status.kind != OpenVPNManagerStatus::Case::connected) {
        // Cancelled before the report, so a late address cannot announce a tunnel that is no
        // longer connected.
        if (currentIPInsightsTask_) {
            if (currentIPInsightsTask_->cancel) currentIPInsightsTask_->cancel();
            currentIPInsightsTask_.reset();
        }
        report(VPNStatus::fromOpenVPN(status, std::nullopt));
        return;
    }
    const auto placeholder = VPNStatus::fromOpenVPN(status, std::string(" "));
    // A second identical `connected` while the lookup is unanswered builds the same placeholder
    // and ends here, so the running lookup is not restarted.
    if (placeholder == status_) return;
    report(placeholder);
    // With no insights manager, or when the request is rejected, no second report follows and the
    // placeholder stands.
    startIPInsightsTask(currentIPInsightsTask_, ipInsightsManager_,
                        [weak = weak_from_this(), status](std::optional<std::string> userIp) {
                            auto self = weak.lock();
                            // connect and setStatus change status_ without cancelling the lookup,
                            // so the answer is checked against the status held now, not the one
                            // that started it.
                            if (!self || self->status_.kind() != VPNStatus::Case::connected) return;
                            self->report(VPNStatus::fromOpenVPN(status, std::move(userIp)));
                        });
}

}  // namespace orbis
