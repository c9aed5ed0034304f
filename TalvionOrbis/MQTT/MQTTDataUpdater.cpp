/*
 * Ties the push channel to the session and turns its events into work on the main queue. Sign-in
 * installs the service's hooks and connects; log-out marks the coming end as wanted and
 * disconnects, and that mark is how the drop hook tells a log-out from a lost connection. A
 * message travels from the hook through the type mapping to one action, which is queued and looks
 * the updater up again when it runs. Queued work and hooks hold the updater weakly, so none of
 * them keeps it alive.
 */
#include "MQTT/MQTTDataUpdater.h"

#include "Core/DataUpdateManagers/DataUpdateManager.h"
#include "Core/DataUpdateManagers/UserSessionManager.h"
#include "Core/NotificationNames.h"
#include "Logger/AppLogger.h"
#include "MQTT/MQTTTopics.h"
#include "dispatch/DispatchQueue.h"

namespace orbis {

std::shared_ptr<MQTTDataUpdater> MQTTDataUpdater::make(std::shared_ptr<MQTTServiceDataSource> dataSource,
                                                       DataUpdateManager& serversUpdateManager,
                                                       DataUpdateManager& userServicesUpdateManager,
                                                       DataUpdateManager& organizationSettingsUpdateManager,
                                                       DataUpdateManager& sablegateDNSServersUpdateManager,
                                                       UserSessionManager& userSessionManager, Environment environment) {
    auto client = std::make_shared<MQTTClient>(mqttTopics(), std::move(environment.certificateLocator));
    // The certificate locator and the service settings are moved out of separate members of the
    // environment, so its notification center is still valid to pass on below.
    auto service = MQTTService::make(std::move(dataSource), std::move(client), std::move(environment.service));
    std::shared_ptr<MQTTDataUpdater> updater(new MQTTDataUpdater(
        std::move(service), serversUpdateManager, userServicesUpdateManager, organizationSettingsUpdateManager,
        sablegateDNSServersUpdateManager, userSessionManager, environment.center));
    // Registering needs weak_from_this(), which yields an empty pointer until a shared pointer
    // owns the object. That is why it happens here and not in the constructor.
    updater->observeSession();
    return updater;
}

// The four managers, the session manager and the notification center are kept as references, so
// they must outlive the updater.
MQTTDataUpdater::MQTTDataUpdater(std::shared_ptr<MQTTService> service, DataUpdateManager& servers,
                                 DataUpdateManager& userServices, DataUpdateManager& organizationSettings,
                                 DataUpdateManager& sablegateDNSServers, UserSessionManager& userSessionManager,
                                 platform::NotificationCenter& center)
    : serversUpdateManager(servers),
      userServicesUpdateManager(userServices),
      organizationSettingsUpdateManager(organizationSettings),
      sablegateDNSServersUpdateManager(sablegateDNSServers),
      userSessionManager(userSessionManager),
      mqttService(std::move(service)),
      center_(center) {}

MQTTDataUpdater::~MQTTDataUpdater() {
    // The hooks hold the updater weakly; the client stops with the service.
    mqttService->didReceiveMessage = nullptr;
    mqttService->didDisconnect = nullptr;
}

void MQTTDataUpdater::observeSession() {
    std::weak_ptr<MQTTDataUpdater> weak = weak_from_this();
    loginObservation_ = platform::observe(center_, NotificationName::didLoginNotification, nullptr,
                                          [weak](const platform::Notification&) {
                                              if (auto self = weak.lock()) self->start();
                                          });
    logoutObservation_ = platform::observe(center_, NotificationName::didLogoutNotification, nullptr,
                                           [weak](const platform::Notification&) {
                                               auto self = weak.lock();
                                               if (!self) return;
                                               // Only a connection reports its end; an opt-in
                                               // or a retry still to come is voided silently.
                                               if (self->mqttService->client->isConnected()) {
                                                   // Set before disconnect(), so the flag is already in
                                                   // place whenever the end of the connection is
                                                   // reported.
                                                   self->isDisconnecting_ = true;
                                               }
                                               self->mqttService->disconnect();
                                           });
}

void MQTTDataUpdater::start() {
    // Returning here leaves the hooks and the flag as they were, so a call without a member
    // changes nothing.
    if (!userSessionManager.currentUser()) return;
    // The updater owns the service and the service stores these hooks; a strong pointer in them
    // would form a cycle and neither object would ever be destroyed.
    std::weak_ptr<MQTTDataUpdater> weak = weak_from_this();
    mqttService->didReceiveMessage = [weak](std::optional<MQTTNotification> notification, ErrorPtr) {
        if (auto self = weak.lock()) self->handle(notification);
    };
    mqttService->didDisconnect = [weak](ErrorPtr) {
        if (auto self = weak.lock()) self->onDisconnect();
    };
    // A log-out whose disconnect was overtaken by this sign-in never reports its end.
    isDisconnecting_ = false;
    mqttService->connect();
}

void MQTTDataUpdater::onDisconnect() {
    // The flag covers one report only. After a log-out the first end clears it and stops here; the
    // next end finds it false and connects again.
    if (isDisconnecting_) {
        isDisconnecting_ = false;
        return;
    }
    mqttService->connect();
}

void MQTTDataUpdater::handle(const std::optional<MQTTNotification>& notification) {
    // A failed message arrives without a notification, since the hook drops the error, and stops
    // here just like a message without an event.
    if (!notification || !notification->message.data.event) return;
    if (auto kind = mqttEventKind(notification->message.data.event->type)) {
        dispatch(*kind, notification->message.data.metadata.targetUID);
    }
}

void MQTTDataUpdater::dispatch(MQTTEventKind kind, const std::string& targetUID) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when a kind is added. Until it gets a case, such a kind does nothing.
    switch (kind) {
        case MQTTEventKind::servers:
            updateServers();
            break;
        case MQTTEventKind::userServices:
            updateUserServices();
            break;
        case MQTTEventKind::organizationSettings:
            updateOrganizationSettings();
            break;
        case MQTTEventKind::sablegateDNSServers:
            updateSablegateDNSServers();
            break;
        case MQTTEventKind::userInvalid:
            onUserDidBecomeInvalid(targetUID);
            break;
        case MQTTEventKind::userActive:
            onUserDidBecomeActive();
            break;
    }
}

// The weak pointer is taken on the calling thread and locked on the main queue, so work queued
// before the updater is destroyed is dropped without its log line. Only the pointer `line` is
// captured, not the text, so pass a string literal or something that lives as long.
void MQTTDataUpdater::onMain(const char* line, std::function<void(MQTTDataUpdater&)> work) {
    std::weak_ptr<MQTTDataUpdater> weak = weak_from_this();
    platform::DispatchQueue::main().async([weak, line, work = std::move(work)] {
        auto self = weak.lock();
        if (!self) return;
        LOG_INFO(line);
        work(*self);
    });
}

// The callback is removed first, so one set earlier is no longer registered when this refresh
// starts. invalidate() precedes update(), so the update starts from data already marked stale.
void MQTTDataUpdater::resetAndRefresh(DataUpdateManager& manager) {
    manager.setOnUpdateCallback(nullptr);
    manager.invalidate();
    manager.update();
}

void MQTTDataUpdater::updateServers() {
    onMain("[MQTT] Initiating servers update", [](MQTTDataUpdater& self) { resetAndRefresh(self.serversUpdateManager); });
}

void MQTTDataUpdater::updateUserServices() {
    onMain("[MQTT] Initiating user services update",
           [](MQTTDataUpdater& self) { resetAndRefresh(self.userServicesUpdateManager); });
}

void MQTTDataUpdater::updateOrganizationSettings() {
    onMain("[MQTT] Initiating organization settings update",
           [](MQTTDataUpdater& self) { resetAndRefresh(self.organizationSettingsUpdateManager); });
}

void MQTTDataUpdater::updateSablegateDNSServers() {
    LOG_INFO("[MQTT] Received notification that Sablegate DNS servers has been updated");
    onMain("[MQTT] Initiating Sablegate DNS servers update",
           [](MQTTDataUpdater& self) { resetAndRefresh(self.sablegateDNSServersUpdateManager); });
}

// Does not use onMain(), because that would log the start of a log-out before the member is
// checked.
void MQTTDataUpdater::onUserDidBecomeInvalid(const std::string& targetUID) {
    LOG_INFO("[MQTT] Received notification that user was suspended");
    std::weak_ptr<MQTTDataUpdater> weak = weak_from_this();
    // The identifier is captured by value: the reference points into the notification, which may
    // be gone when the main queue gets here.
    platform::DispatchQueue::main().async([weak, targetUID] {
        auto self = weak.lock();
        if (!self) return;
        // The broker's rules are not all that keeps members apart: an event about another member
        // (or one that arrives once nobody is signed in) signs nobody out.
        const auto member = self->userSessionManager.currentUser();
        // With member "a1" signed in, an event naming "b2" stops here, and one naming "a1" goes on
        // to the log-out. The member is read now, not when the event arrived, so a change of
        // member in between counts.
        if (!member || member->identifier != targetUID) {
            LOG_INFO("[MQTT] Ignored a member event for another member");
            return;
        }
        LOG_INFO("[MQTT] Initiating user log out");
        self->userSessionManager.logout(false);
    });
}

void MQTTDataUpdater::onUserDidBecomeActive() {
    LOG_INFO("[MQTT] Received notification that user was activated");
    // Both refreshes share one queued task, so they start in this order with no other main queue
    // work between them.
    onMain("[MQTT] Initiating servers and user services update", [](MQTTDataUpdater& self) {
        resetAndRefresh(self.serversUpdateManager);
        resetAndRefresh(self.userServicesUpdateManager);
    });
}

}  // namespace orbis
