/*
 * Carries the member's session from start to sign-out. At start a stored member is resumed, or
 * fetched again when the database was started afresh. A sign-in stores the tokens first, because
 * the requests for the member and the VPN login depend on them, then stores those results and
 * announces the session last. A counter, authorization_, tells the current sign-in from superseded
 * ones, and a weak reference to lifetime_ keeps late answers from touching a destroyed object. The
 * location is looked up only while the VPN is disconnected, and its result drives the server
 * catalogue through a notification.
 */
#include "Core/DataUpdateManagers/UserSessionManager.h"

#include <QUuid>

#include "Core/NotificationNames.h"
#include "DB/Storages/AutoConnectConfigStorage.h"
#include "DB/Storages/KeychainError.h"
#include "DB/Storages/OrganizationSettingsStorage.h"
#include "DB/Storages/TwoFactorConfigurationStorage.h"
#include "DB/Storages/UserServicesStorage.h"
#include "Logger/AppLogger.h"
#include "Shared/API/API.h"
#include "Shared/API/AuthenticatorError.h"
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

constexpr const char* kStaleCompletionLine =
    "[UserSessionManager] A cancelled sign-in completion got its answer; nothing is stored";

// Used for each stale completion, so that callers can tell a superseded sign-in from a request
// that failed.
ErrorPtr cancelled() {
    return std::make_shared<AuthenticatorError>(AuthenticatorError::Case::appCancelled);
}

}  // namespace

UserSessionManager::UserSessionManager(API& api, ConnectionHelperProtocol& connectionHelper,
                                       OrganizationStore& organizationManager, AppSettings& appSettings,
                                       Database& database, UsersStorage& usersStorage,
                                       TokensStorable& tokensStorage,
                                       UserServicesCredentialsStorage& credentialsStorage,
                                       TelemetraMaker makeTelemetra, platform::NotificationCenter& center,
                                       platform::Scheduler& scheduler)
    : api_(api),
      connectionHelper_(connectionHelper),
      organizationManager_(organizationManager),
      appSettings_(appSettings),
      database_(database),
      usersStorage_(usersStorage),
      tokensStorage_(tokensStorage),
      credentialsStorage_(credentialsStorage),
      makeTelemetra_(std::move(makeTelemetra)),
      center_(center),
      scheduler_(scheduler) {
    // Without a stored member, freshStarts() separates a database that was replaced from an
    // ordinary signed-out start, where there is nothing to restore.
    if (currentUser()) {
        resumeSession();
    } else if (database_.freshStarts() > 0) {
        restoreSession();
    }
    // Repeated notifications do no harm, as logout() returns at once when no member is stored.
    refreshTokensObservation_ =
        platform::observe(center_, NotificationName::refreshTokensDidExpireNotificationKey, nullptr,
                          [this](const platform::Notification&) { logout(false); });
}

UserSessionManager::~UserSessionManager() {
    // The timer would otherwise stay with the scheduler, which is only referenced here and may
    // live on.
    scheduler_.cancel(tokensReadTimer_);
}

// Start ------------------------------------------------------------------------------------------

void UserSessionManager::restoreSession() {
    // A damaged database was replaced by an empty one: the member's record went with it, not the
    // session. With the tokens and the organization still stored the member and the VPN login are
    // fetched again as a sign-in completes them; the sign-in notification has the rest fetched.
    if (!organizationManager_.organizationId()) return;
    auto tokens = tokensStorage_.tokens();
    if (!tokens) return;
    LOG_INFO("[UserSessionManager] The database was started afresh; fetching the member again");
    // Set before authorize(), which can fail without sending a request; set afterwards, the flag
    // could stay true and hold back the waiting callbacks for good.
    restoringSession_ = true;
    std::weak_ptr<int> alive = lifetime_;
    auto settled = [this, alive] {
        if (alive.expired()) return;
        // The flag falls and the list is moved out before any callback runs, so one that calls
        // whenStarted() again is run directly and does not alter the vector being walked.
        restoringSession_ = false;
        auto waiting = std::move(afterRestore_);
        afterRestore_.clear();
        for (auto& then : waiting) then();
    };
    authorize(UserAuthData(tokens->token, tokens->refreshToken))
        .done([settled](const B2BUser&) { settled(); },
              [settled](const ErrorPtr& error) {
                  LOG_ERROR("[UserSessionManager] The member could not be fetched again: " + displayMessage(error));
                  settled();
              });
}

// Runs the callback at once unless a restore is under way. Otherwise it waits until the restore
// ends, in success or failure, so it must not assume that a member exists.
void UserSessionManager::whenStarted(std::function<void()> then) {
    if (!restoringSession_) {
        then();
        return;
    }
    afterRestore_.push_back(std::move(then));
}

// Entered from the constructor and again from its own timer, until the tokens turn out to be
// stored or absent.
void UserSessionManager::resumeSession() {
    switch (tokensStorage_.state()) {
        case TokensStorable::State::stored:
            // Zero means that no read has failed yet, so a later failure starts again at
            // kFirstTokensReadDelay; each further one doubles the pause up to
            // kLastTokensReadDelay.
            tokensReadDelay_ = platform::Duration::zero();
            updateUserLocation();
            return;
        case TokensStorable::State::absent:
            tokensReadDelay_ = platform::Duration::zero();
            logout(false);
            LOG_ERROR("[UserSessionManager] Tokens does not exist. Logging out.");
            return;
        case TokensStorable::State::unreadable:
            break;
    }
    // A keychain that cannot be read yet (not started, locked) is no sign-out: the member and
    // everything stored stay, requests read the keychain again when they need the token, and a
    // timer reads it again with growing pauses until the start can go on.
    tokensReadDelay_ = tokensReadDelay_ == platform::Duration::zero()
                           ? kFirstTokensReadDelay
                           : std::min<platform::Duration>(tokensReadDelay_ * 2, kLastTokensReadDelay);
    LOG_ERROR("[UserSessionManager] The keychain could not be read; the session is kept and the tokens are read "
              "again in " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(tokensReadDelay_).count()) + " s");
    std::weak_ptr<int> alive = lifetime_;
    tokensReadTimer_ = scheduler_.after(tokensReadDelay_, platform::DispatchQueue::main(), [this, alive] {
        if (alive.expired()) return;
        // The timer has fired, so its id is forgotten before resumeSession() possibly sets a new
        // one.
        tokensReadTimer_ = platform::Scheduler::kNoTimer;
        if (currentUser()) resumeSession();
    });
}

// Sign-in completion ---------------------------------------------------------------------------

Promise<B2BUser> UserSessionManager::authorize(const UserAuthData& data) {
    auto [promise, pendingSeal] = Promise<B2BUser>::pending();
    const Resolver<B2BUser> seal = pendingSeal;
    // Read once and carried along, so the session is stored with the organization it was started
    // for, even if the selection changes while the requests run.
    const auto organizationId = organizationManager_.organizationId();
    // Checked before the counter and tokens are touched, so a call without an organization leaves
    // a running completion undisturbed.
    if (!organizationId) {
        seal.reject<RequestError>(RequestError::Case::incorrectPayload);
        return promise;
    }
    // A newer completion (or a cancel) makes this one stale.
    const auto generation = ++authorization_;
    authorizing_ = true;
    // The requests that follow need the pair; a keychain that did not take it fails the sign-in
    // now rather than at the first connect.
    if (!tokensStorage_.storeTokens(std::make_shared<Tokens>(std::nullopt, data.token, data.renewToken))) {
        authorizing_ = false;
        tokensStorage_.storeTokens(nullptr);
        seal.reject<KeychainWriteError>();
        return promise;
    }

    std::weak_ptr<int> alive = lifetime_;
    // The lifetime is tested first, so a destroyed object's counter is never read. Example: with
    // authorization_ at 4 this completion takes 5; a second authorize() raises it to 6, and the
    // first one's check turns false.
    auto current = [this, alive, generation] { return !alive.expired() && authorization_ == generation; };
    // The first step captures the API by pointer and uses it only after current() has confirmed
    // that this manager still exists.
    API* api = &api_;
    api_.getCurrentUser()
        .then([api, current](const B2BUser& user) {
            // A completion that went stale during the first request stops here and does not ask
            // for the VPN login.
            if (!current()) return Promise<std::pair<B2BUser, Login>>::error(cancelled());
            return api->getServicesCredentials().then(
                [user](const Login& login) { return std::make_pair(user, login); });
        })
        .done(
            [this, current, seal, organizationId](const std::pair<B2BUser, Login>& result) {
                // A cancelled completion stores nothing and announces nothing; its tokens went
                // when it was cancelled.
                if (!current()) {
                    LOG_INFO(kStaleCompletionLine);
                    seal.reject(cancelled());
                    return;
                }
                // Cleared before the session is announced: a cancelAuthorization() made by an
                // observer then does nothing, instead of removing the tokens of a finished
                // sign-in.
                authorizing_ = false;
                finishAuthorization(result.first, result.second, *organizationId, seal);
            },
            [this, current, seal](const ErrorPtr& error) {
                // A stale failure must leave the tokens alone, since by now they may belong to a
                // newer completion.
                if (!current()) {
                    LOG_INFO(kStaleCompletionLine);
                    seal.reject(cancelled());
                    return;
                }
                authorizing_ = false;
                tokensStorage_.storeTokens(nullptr);
                seal.reject(error);
            });
    return promise;
}

// Raises the counter so that pending answers are ignored. The promise is not rejected here but
// when its outstanding request answers. With no completion running it returns at once, so a late
// cancel cannot remove a finished session's tokens.
void UserSessionManager::cancelAuthorization() {
    if (!authorizing_) return;
    authorizing_ = false;
    ++authorization_;
    LOG_INFO("[UserSessionManager] The sign-in completion was cancelled");
    tokensStorage_.storeTokens(nullptr);
}

// Writes the member, then the VPN login, then the settings, and undoes the earlier steps when one
// of the first two fails, so that no half-stored session remains.
void UserSessionManager::finishAuthorization(const B2BUser& user, const Login& login,
                                             const std::string& organizationId,
                                             const Resolver<B2BUser>& seal) {
    if (!database_.save([&](DatabaseConnection* c) { UsersStorage::save(user, c); })) {
        tokensStorage_.storeTokens(nullptr);
        seal.reject<SessionStorageError>();
        return;
    }
    if (!credentialsStorage_.replace(login)) {
        // Without its VPN password the session could not connect: it is undone, as a whole.
        database_.save([](DatabaseConnection* c) { UsersStorage::deleteAll(c); });
        credentialsStorage_.replace(nullptr);
        tokensStorage_.storeTokens(nullptr);
        seal.reject<KeychainWriteError>();
        return;
    }
    auto& defaults = appSettings_.defaults();
    defaults.set(AppSettings::Key::organizationId, organizationId);
    // A fresh UUID enters the client id at each sign-in, so the same member gets a different id
    // the next time.
    const std::string uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    defaults.set(AppSettings::Key::mqttClientId, hmacSHA256(uuid, user.identifier));
    defaults.set(AppSettings::Key::shouldInformAboutKeychain, true);
    // Comes after all the writes, so that observers find the member, the login and the settings in
    // place.
    center_.post(NotificationName::didLoginNotification);
    seal.fulfill(user);
}

// Sign-out ---------------------------------------------------------------------------------------

void UserSessionManager::logout(bool initiatedByUser) {
    // Makes repeated sign-outs harmless: once the member's record is gone, a second call neither
    // posts the notification nor sends the event again.
    if (!currentUser()) return;
    // A pending keychain read belongs to the session that ends here and must not run in the next
    // one.
    scheduler_.cancel(tokensReadTimer_);
    tokensReadTimer_ = platform::Scheduler::kNoTimer;
    tokensReadDelay_ = platform::Duration::zero();
    // A signed-out member keeps no tunnel, whichever driver runs it.
    if (connectionHelper_.status().isActive()) connectionHelper_.disconnect();
    // Each store is emptied in a write of its own, so one that fails does not keep the others from
    // being emptied.
    database_.save([](DatabaseConnection* c) { UsersStorage::deleteAll(c); });
    database_.save([](DatabaseConnection* c) { UserServicesStorage::deleteAll(c); });
    tokensStorage_.setTokens(nullptr);
    credentialsStorage_.replace(nullptr);
    database_.save([](DatabaseConnection* c) { AutoConnectConfigStorage::deleteAll(c); });
    database_.save([](DatabaseConnection* c) { OrganizationSettingsStorage::deleteAll(c); });
    database_.save([](DatabaseConnection* c) { TwoFactorConfigurationStorage::deleteAll(c); });
    appSettings_.reset();
    // Posted after the stores and settings are cleared, so that observers read the signed-out
    // state.
    center_.post(NotificationName::didLogoutNotification);
    // The maker may be empty or return null; the sign-out is then complete without an event.
    if (auto telemetra = makeTelemetra_ ? makeTelemetra_() : nullptr) {
        telemetra->send(TelemetraEvent::account(TelemetraAction::logOut, initiatedByUser
                                                                             ? "Logout initiated by user"
                                                                             : "Logout initiated by app"));
    }
}

// Location ---------------------------------------------------------------------------------------

void UserSessionManager::updateUserLocation(std::function<void()> completion) {
    // A lookup by IP address made through a tunnel would give the place of its exit, not the
    // member's, so only a disconnected VPN lets it go on.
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
            // The completion is not called here, so a caller must not rely on it to learn that
            // nothing was fetched.
            return;
    }
    // One lookup at a time; the completion of a call made meanwhile is not kept.
    if (updatingUserLocation_) return;
    updatingUserLocation_ = true;

    std::weak_ptr<int> alive = lifetime_;
    api_.getIPInsights().done(
        [this, alive, completion](const Insight& insight) {
            if (alive.expired()) return;
            // Reset before the notification goes out, because
            // ServerBundlesUpdateManager::isWaitingForUpdate() reads this state and would
            // otherwise still report a wait.
            updatingUserLocation_ = false;
            std::shared_ptr<BackendClientKit::Location> location;
            if (insight && insight->latitude && insight->longitude) {
                location =
                    std::make_shared<BackendClientKit::Location>(insight->latitude, insight->longitude);
            }
            std::optional<double> moved;
            // Has to be measured before the save below: once the new location is stored, both
            // points would be the same and the distance 0. If either location is missing, the
            // distance stays empty.
            if (auto user = currentUser(); user && user->location && location) {
                moved = distance(*user->location, location.get());
            }
            database_.save([&](DatabaseConnection* c) { UsersStorage::updateLocation(insight, c); });
            if (completion) completion();
            LOG_INFO("[UserSessionManager] User location has been updated");
            // A first known location has nothing to be compared with, so it is sent with an empty
            // distance and does not invalidate the server catalogue.
            center_.post(NotificationName::userLocationDidChange, nullptr,
                         {{NotificationUserInfoKey::distance, moved}});
        },
        [this, alive, completion](const ErrorPtr& error) {
            if (alive.expired()) return;
            updatingUserLocation_ = false;
            database_.save([](DatabaseConnection* c) { UsersStorage::updateLocation(nullptr, c); });
            if (completion) completion();
            // Sent on failure as well, without a distance, so that the server catalogue still gets
            // its update() when the lookup ends.
            center_.post(NotificationName::userLocationDidChange);
            LOG_ERROR("[UserSessionManager] Failed to update user location with error: " +
                      displayMessage(error));
        });
}

// Clearing the flag along with the observation lets a later invalid status start a new wait.
void UserSessionManager::stopWaitingForVPNStatus() {
    waitingForVPNStatus_ = false;
    vpnStatusObservation_.reset();
}

void UserSessionManager::onVPNStatusDidChange(const platform::Notification& notification) {
    const auto* status = notification.value<VPNStatus>(NotificationUserInfoKey::vpnStatus);
    if (!status) return;
    switch (status->kind()) {
        case VPNStatus::Case::invalid:
            // The status is still not known, so the observation stays in place for the next
            // change.
            return;
        case VPNStatus::Case::disconnected:
            // The wait ends first: if updateUserLocation() finds the status invalid again it can
            // register a new observation, which the opposite order would throw away.
            stopWaitingForVPNStatus();
            updateUserLocation();
            return;
        default:
            // Any other status also ends the wait, but no lookup follows; the location is fetched
            // when updateUserLocation() is next called while disconnected.
            stopWaitingForVPNStatus();
            return;
    }
}

}  // namespace orbis
