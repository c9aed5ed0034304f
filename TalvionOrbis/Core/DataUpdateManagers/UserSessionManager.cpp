#include "Core/DataUpdateManagers/UserSessionManager.h"

#include <QUuid>

#include "Core/NotificationNames.h"
#include "DB/Storages/AutoConnectConfigStorage.h"
#include "DB/Storages/OrganizationSettingsStorage.h"
#include "DB/Storages/TwoFactorConfigurationStorage.h"
#include "DB/Storages/UserServicesStorage.h"
#include "Logger/AppLogger.h"
#include "Shared/API/API.h"
#include "Shared/API/B2BException.h"
#include "Shared/API/LocationDistance.h"
#include "Shared/API/RequestErrors.h"
#include "Shared/StringUtilities.h"
#include "Telemetra/Telemetra.h"

namespace orbis {

namespace {

using Login = std::shared_ptr<BackendClientKit::UserServicesCredentials>;
using Insight = std::shared_ptr<BackendClientKit::IPInsight>;

// A session whose member could not be written is no session.
class SessionStorageError : public std::runtime_error {
  public:
    SessionStorageError()
        : std::runtime_error("[UserSessionManager] The signed-in member could not be stored") {}
};

}  // namespace

UserSessionManager::UserSessionManager(API& api, ConnectionHelperProtocol& connectionHelper,
                                       OrganizationStore& organizationManager, AppSettings& appSettings,
                                       Database& database, UsersStorage& usersStorage,
                                       TokensStorable& tokensStorage,
                                       UserServicesCredentialsStorage& credentialsStorage,
                                       TelemetraMaker makeTelemetra, platform::NotificationCenter& center)
    : api_(api),
      connectionHelper_(connectionHelper),
      organizationManager_(organizationManager),
      appSettings_(appSettings),
      database_(database),
      usersStorage_(usersStorage),
      tokensStorage_(tokensStorage),
      credentialsStorage_(credentialsStorage),
      makeTelemetra_(std::move(makeTelemetra)),
      center_(center) {
    if (currentUser()) {
        if (!tokensStorage_.tokens()) {
            logout(false);
            LOG_ERROR("[UserSessionManager] Tokens does not exist. Logging out.");
        } else {
            updateUserLocation();
        }
    }
    refreshTokensObservation_ =
        platform::observe(center_, NotificationName::refreshTokensDidExpireNotificationKey, nullptr,
                          [this](const platform::Notification&) { logout(false); });
}

UserSessionManager::~UserSessionManager() = default;

// Sign-in completion ---------------------------------------------------------------------------

Promise<B2BUser> UserSessionManager::authorize(const UserAuthData& data) {
    auto [promise, pendingSeal] = Promise<B2BUser>::pending();
    const Resolver<B2BUser> seal = pendingSeal;
    const auto organizationId = organizationManager_.organizationId();
    if (!organizationId) {
        seal.reject<RequestError>(RequestError::Case::incorrectPayload);
        return promise;
    }
    api_.tokensStorage->setTokens(Tokens(std::nullopt, data.token, data.renewToken));

    std::weak_ptr<int> alive = lifetime_;
    API* api = &api_;
    api_.getCurrentUser()
        .then([api](const B2BUser& user) {
            return api->getServicesCredentials().then(
                [user](const Login& login) { return std::make_pair(user, login); });
        })
        .done(
            [this, alive, seal, organizationId](const std::pair<B2BUser, Login>& result) {
                if (alive.expired()) return;
                finishAuthorization(result.first, result.second, *organizationId, seal);
            },
            [this, alive, seal](const ErrorPtr& error) {
                if (!alive.expired()) api_.tokensStorage->setTokens(std::nullopt);
                seal.reject(error);
            });
    return promise;
}

void UserSessionManager::finishAuthorization(const B2BUser& user, const Login& login,
                                             const std::string& organizationId,
                                             const Resolver<B2BUser>& seal) {
    if (!database_.save([&](DatabaseConnection* c) { UsersStorage::save(user, c); })) {
        api_.tokensStorage->setTokens(std::nullopt);
        seal.reject<SessionStorageError>();
        return;
    }
    database_.save([&](DatabaseConnection* c) { credentialsStorage_.save(login, c); });
    auto& defaults = appSettings_.defaults();
    defaults.set(AppSettings::Key::organizationId, organizationId);
    const std::string uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    defaults.set(AppSettings::Key::mqttClientId, hmacSHA256(uuid, user.identifier));
    defaults.set(AppSettings::Key::shouldInformAboutKeychain, true);
    center_.post(NotificationName::didLoginNotification);
    seal.fulfill(user);
}

// Sign-out ---------------------------------------------------------------------------------------

void UserSessionManager::logout(bool initiatedByUser) {
    if (!currentUser()) return;
    // A signed-out member keeps no tunnel, whichever driver runs it.
    if (connectionHelper_.status().isActive()) connectionHelper_.disconnect();
    database_.save([](DatabaseConnection* c) { UsersStorage::deleteAll(c); });
    database_.save([](DatabaseConnection* c) { UserServicesStorage::deleteAll(c); });
    tokensStorage_.setTokens(nullptr);
    database_.save([this](DatabaseConnection* c) { credentialsStorage_.save(nullptr, c); });
    database_.save([](DatabaseConnection* c) { AutoConnectConfigStorage::deleteAll(c); });
    database_.save([](DatabaseConnection* c) { OrganizationSettingsStorage::deleteAll(c); });
    database_.save([](DatabaseConnection* c) { TwoFactorConfigurationStorage::deleteAll(c); });
    appSettings_.reset();
    center_.post(NotificationName::didLogoutNotification);
    if (auto telemetra = makeTelemetra_ ? makeTelemetra_() : nullptr) {
        telemetra->send(TelemetraEvent::account(TelemetraAction::logOut, initiatedByUser
                                                                             ? "Logout initiated by user"
                                                                             : "Logout initiated by app"));
    }
}

// Location ---------------------------------------------------------------------------------------

void UserSessionManager::updateUserLocation(std::function<void()> completion) {
    switch (connectionHelper_.status().kind()) {
        case VPNStatus::Case::disconnected:
            break;
        case VPNStatus::Case::invalid:
            // One observation however often this is asked; the completion is dropped.
            if (!waitingForVPNStatus_) {
                waitingForVPNStatus_ = true;
                vpnStatusObservation_ =
                    platform::observe(center_, NotificationName::vpnStatusDidChangeNotification, nullptr,
                                      [this](const platform::Notification& n) { onVPNStatusDidChange(n); });
            }
            return;
        default:
            return;
    }
    if (updatingUserLocation_) return;
    updatingUserLocation_ = true;

    std::weak_ptr<int> alive = lifetime_;
    api_.getIPInsights().done(
        [this, alive, completion](const Insight& insight) {
            if (alive.expired()) return;
            updatingUserLocation_ = false;
            std::shared_ptr<BackendClientKit::Location> location;
            if (insight && insight->latitude && insight->longitude) {
                location =
                    std::make_shared<BackendClientKit::Location>(insight->latitude, insight->longitude);
            }
            std::optional<double> moved;
            if (auto user = currentUser(); user && user->location && location) {
                moved = distance(*user->location, location.get());
            }
            database_.save([&](DatabaseConnection* c) { UsersStorage::updateLocation(insight, c); });
            if (completion) completion();
            LOG_INFO("[UserSessionManager] User location has been updated");
            center_.post(NotificationName::userLocationDidChange, nullptr,
                         {{NotificationUserInfoKey::distance, moved}});
        },
        [this, alive, completion](const ErrorPtr& error) {
            if (alive.expired()) return;
            updatingUserLocation_ = false;
            database_.save([](DatabaseConnection* c) { UsersStorage::updateLocation(nullptr, c); });
            if (completion) completion();
            center_.post(NotificationName::userLocationDidChange);
            LOG_ERROR("[UserSessionManager] Failed to update user location with error: " +
                      displayMessage(error));
        });
}

void UserSessionManager::stopWaitingForVPNStatus() {
    waitingForVPNStatus_ = false;
    vpnStatusObservation_.reset();
}

void UserSessionManager::onVPNStatusDidChange(const platform::Notification& notification) {
    const auto* status = notification.value<VPNStatus>(NotificationUserInfoKey::vpnStatus);
    if (!status) return;
    switch (status->kind()) {
        case VPNStatus::Case::invalid:
            return;
        case VPNStatus::Case::disconnected:
            stopWaitingForVPNStatus();
            updateUserLocation();
            return;
        default:
            stopWaitingForVPNStatus();
            return;
    }
}

}  // namespace orbis
