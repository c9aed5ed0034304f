#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Core/AppSettings.h"
#include "DB/Database.h"
#include "DB/Storages/TokensStorage.h"
#include "DB/Storages/UserServicesCredentialsStorage.h"
#include "DB/Storages/UsersStorage.h"
#include "Shared/API/B2BUser.h"
#include "Shared/API/OrganizationStore.h"
#include "Shared/API/UserAuthorizationProtocol.h"
#include "VPN/ConnectionHelperProtocol.h"
#include "notification/NotificationCenter.h"
#include "time/Scheduler.h"

namespace orbis {

class API;
class Telemetra;

// The member's signed-in state: a member is signed in exactly when a user record exists.
//
// authorize() completes a sign-in: the token pair goes to the keychain at once (the two requests
// that follow need it), then the member and the VPN login are fetched and stored, the organization,
// a new "mqttClientId" and "shouldInformAboutKeychain" go to the settings, and
// "didLoginNotification" is posted last. A completion that fails stores no member and removes the
// tokens it stored, so nothing of a half-made session stays behind; a keychain that does not take
// the tokens or the VPN password fails it with KeychainWriteError. cancelAuthorization() drops
// the completion under way: its tokens are removed at once, and when its answers come it stores
// nothing, posts nothing and rejects with AuthenticatorError::appCancelled; so does a completion
// that a newer one replaced.
//
// logout() tears the session down in a fixed order (member, services, tokens, VPN login,
// auto-connect settings, organization settings, two-factor methods), resets the settings, posts
// "didLogoutNotification" and reports the event; without a member it does nothing. A refused renew
// token ("refreshTokensDidExpireNotificationKey") signs out, and so does a start with a member but
// no tokens. A start whose keychain cannot be read keeps the member and everything stored: the
// keychain is read again on the scheduler after 5 s, then after pauses that double up to 5 min,
// until the start can go on (tokens: the location update; none: the sign-out). A start on a
// database that was started afresh (a damaged file set aside) with no member but with tokens and
// an organization fetches the member and the VPN login again as authorize() does (a failure
// leaves the member signed out).
//
// updateUserLocation() asks the backend where the member's public address is, but only while the
// VPN is down (so the answer describes the member, not a gateway); before the first VPN status is
// known it waits for the first disconnected one. After each update "userLocationDidChange" is
// posted: on success with user info {"distanceKey": std::optional<double>} (metres moved, none when
// unknown), on failure without user info and with the stored location cleared.
//
// Tokens and "mqttClientId" never reach the log. One per process; main thread only.
class UserSessionManager final : public UserAuthorizationProtocol {
  public:
    // A fresh analytics sender for one event.
    using TelemetraMaker = std::function<std::shared_ptr<Telemetra>()>;

    UserSessionManager(API& api, ConnectionHelperProtocol& connectionHelper,
                       OrganizationStore& organizationManager, AppSettings& appSettings, Database& database,
                       UsersStorage& usersStorage, TokensStorable& tokensStorage,
                       UserServicesCredentialsStorage& credentialsStorage, TelemetraMaker makeTelemetra,
                       platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter(),
                       platform::Scheduler& scheduler = platform::Scheduler::system());
    ~UserSessionManager() override;
    UserSessionManager(const UserSessionManager&) = delete;
    UserSessionManager& operator=(const UserSessionManager&) = delete;

    std::optional<B2BUser> currentUser() const { return usersStorage_.currentUser(); }

    // Rejects with RequestError::incorrectPayload (storing nothing) when no organization is stored,
    // with the request's error when the member or the VPN login cannot be fetched.
    Promise<B2BUser> authorize(const UserAuthData& data) override;
    void cancelAuthorization() override;
    void logout(bool initiatedByUser);
    // `completion` runs only when an update ran (after storing, before the notification).
    void updateUserLocation(std::function<void()> completion = {});

    bool updatingUserLocation() const { return updatingUserLocation_; }
    // Runs `then` once the start has settled whether a member is signed in: at once, or when the
    // member of a database started afresh has been fetched again (or could not be).
    void whenStarted(std::function<void()> then);
    // Whether the start is fetching the member of a database started afresh again (whenStarted
    // waits for it).
    bool isRestoringSession() const { return restoringSession_; }

    static constexpr platform::Duration kFirstTokensReadDelay = std::chrono::seconds(5);
    static constexpr platform::Duration kLastTokensReadDelay = std::chrono::minutes(5);

  private:
    // The start's step for a stored member, again until the keychain can be read.
    void resumeSession();
    void restoreSession();
    void finishAuthorization(const B2BUser& user,
                             const std::shared_ptr<BackendClientKit::UserServicesCredentials>& login,
                             const std::string& organizationId, const Resolver<B2BUser>& seal);
    void onVPNStatusDidChange(const platform::Notification& notification);
    void stopWaitingForVPNStatus();

    API& api_;
    ConnectionHelperProtocol& connectionHelper_;
    OrganizationStore& organizationManager_;
    AppSettings& appSettings_;
    Database& database_;
    UsersStorage& usersStorage_;
    TokensStorable& tokensStorage_;
    UserServicesCredentialsStorage& credentialsStorage_;
    TelemetraMaker makeTelemetra_;
    platform::NotificationCenter& center_;
    platform::Scheduler& scheduler_;
    bool updatingUserLocation_ = false;
    // Counts completions (and cancels): answers of an earlier one are dropped.
    std::uint64_t authorization_ = 0;
    bool authorizing_ = false;
    platform::Scheduler::TimerId tokensReadTimer_ = platform::Scheduler::kNoTimer;
    platform::Duration tokensReadDelay_ = platform::Duration::zero();
    bool restoringSession_ = false;
    std::vector<std::function<void()>> afterRestore_;
    platform::Observation refreshTokensObservation_;
    platform::Observation vpnStatusObservation_;
    bool waitingForVPNStatus_ = false;
    // Continuations of requests hold this weakly: they do nothing once the manager is gone.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace orbis
