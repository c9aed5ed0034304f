#pragma once

#include <memory>
#include <optional>
#include <string>

#include "MQTT/MQTTClient.h"
#include "MQTT/MQTTEventKind.h"
#include "MQTT/MQTTNotification.h"
#include "MQTT/MQTTService.h"
#include "notification/NotificationCenter.h"

namespace orbis {

class DataUpdateManager;
class UserSessionManager;

// The consumer of the push channel: connects it while a member is signed in, closes it at log-out
// (also voiding an opt-in still outstanding and a pending retry, so nothing connects afterwards),
// reconnects at once after an unexpected drop, and turns each event into a data refresh or a
// log-out.
//
// Events (handle()) arrive on the broker client's thread: only the type is mapped and the lines
// logged before the hand-over are written there; the work runs on the main queue ("[MQTT]
// Initiating ..." first). Unknown types, and messages without an event, do nothing (the client
// still acknowledges them). A suspension or removal logs out only the member it names
// ("target_uid" equal to the signed-in member's identifier). Everything else runs on the main
// queue. One per process.
class MQTTDataUpdater final : public std::enable_shared_from_this<MQTTDataUpdater> {
  public:
    struct Environment {
        platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
        MQTTService::Environment service{};
        // Where the client finds the pinned broker certificate.
        MQTTClient::CertificateLocator certificateLocator;
    };

    // Builds the client for the eight topics and the service, then observes sign-in and log-out.
    static std::shared_ptr<MQTTDataUpdater> make(std::shared_ptr<MQTTServiceDataSource> dataSource,
                                                 DataUpdateManager& serversUpdateManager,
                                                 DataUpdateManager& userServicesUpdateManager,
                                                 DataUpdateManager& organizationSettingsUpdateManager,
                                                 DataUpdateManager& sablegateDNSServersUpdateManager,
                                                 UserSessionManager& userSessionManager, Environment environment);
    ~MQTTDataUpdater();
    MQTTDataUpdater(const MQTTDataUpdater&) = delete;
    MQTTDataUpdater& operator=(const MQTTDataUpdater&) = delete;

    DataUpdateManager& serversUpdateManager;
    DataUpdateManager& userServicesUpdateManager;
    DataUpdateManager& organizationSettingsUpdateManager;
    DataUpdateManager& sablegateDNSServersUpdateManager;
    UserSessionManager& userSessionManager;
    const std::shared_ptr<MQTTService> mqttService;

    // With a signed-in member: the service's hooks set to handle() and onDisconnect(), then
    // connect(). Without one: nothing.
    void start();
    // The message hook: maps the event and queues its action. Any thread.
    void handle(const std::optional<MQTTNotification>& notification);
    // The drop hook: nothing after a disconnect that the log-out asked for, else connect() at once.
    void onDisconnect();

    bool isDisconnecting() const { return isDisconnecting_; }

  private:
    MQTTDataUpdater(std::shared_ptr<MQTTService> service, DataUpdateManager& servers, DataUpdateManager& userServices,
                    DataUpdateManager& organizationSettings, DataUpdateManager& sablegateDNSServers,
                    UserSessionManager& userSessionManager, platform::NotificationCenter& center);

    void observeSession();
    void dispatch(MQTTEventKind kind, const std::string& targetUID);
    void updateServers();
    void updateUserServices();
    void updateOrganizationSettings();
    void updateSablegateDNSServers();
    // Logs out only when `targetUID` (the event's "target_uid") is the signed-in member.
    void onUserDidBecomeInvalid(const std::string& targetUID);
    void onUserDidBecomeActive();
    // Logs `line` and runs `work` on the main queue, while the updater exists.
    void onMain(const char* line, std::function<void(MQTTDataUpdater&)> work);
    static void resetAndRefresh(DataUpdateManager& manager);

    platform::NotificationCenter& center_;
    bool isDisconnecting_ = false;
    platform::Observation loginObservation_;
    platform::Observation logoutObservation_;
};

}  // namespace orbis
