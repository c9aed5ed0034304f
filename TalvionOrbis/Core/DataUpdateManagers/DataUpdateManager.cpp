/*
 * Keeps a local copy of backend data fresh by deciding when to fetch, when to wait and when to try
 * again. update(), the timed refresh and the retry timer all lead to fetch(), which calls the
 * subclass's beginFetch(); the outcome comes back through finishSucceeded() or fetchFailed(), and
 * each of them arms the next timer. Work that starts on the serial queue carries a weak lifetime
 * token and hops to the main queue before it touches the manager's fields. The stored validity
 * outlives the process, while the in-progress flag, retry count and session number start afresh
 * with each manager.
 */
#include "Core/DataUpdateManagers/DataUpdateManager.h"

#include <algorithm>
#include <chrono>
#include <random>

#include "Core/DataUpdateManagers/ExpiresDateFormatter.h"
#include "Core/NetworkStatus.h"
#include "Core/NotificationNames.h"
#include "Logger/AppLogger.h"

namespace orbis {
namespace {

double secondsSince1970(platform::TimePoint time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

double uniformReal(double lower, double upper) {
    // One engine per thread, seeded on first use, so concurrent callers need no lock.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    // Both ends included: the upper end is reached by rounding at the last representable step.
    return std::uniform_real_distribution<double>(lower, std::nextafter(upper, upper + 1))(engine);
}

}  // namespace

// These strings also form the user defaults key and the queue label, so renaming one makes the
// validity stored under the old name unreachable.
std::string_view DataUpdateManager::rawValue(Identifier identifier) {
    switch (identifier) {
        case Identifier::servers: return "servers";
        case Identifier::userServices: return "userServices";
        case Identifier::organizationSettings: return "organizationSettings";
        case Identifier::twoFactorAuthMethods: return "twoFactorAuthMethods";
        case Identifier::sablegateDNSServers: return "sablegateDNSServers";
    }
    // Reached only by a value outside the enumerators.
    return "servers";
}

// Searches through rawValue(), so both directions share one spelling; a new enumerator must be
// added to this list too, or its text gives none.
std::optional<DataUpdateManager::Identifier> DataUpdateManager::identifierFromRawValue(std::string_view text) {
    for (auto identifier : {Identifier::servers, Identifier::userServices, Identifier::organizationSettings,
                            Identifier::twoFactorAuthMethods, Identifier::sablegateDNSServers}) {
        if (rawValue(identifier) == text) return identifier;
    }
    return std::nullopt;
}

// setUp() is not called here, because a virtual call from a base constructor would not reach the
// subclass's override.
DataUpdateManager::DataUpdateManager(Identifier identifier, API& api, Environment environment)
    : identifier_(identifier),
      validUntilKey_(std::string(rawValue(identifier)) + ".validUntilKey"),
      queue_(std::make_unique<platform::SerialQueue>(std::string(rawValue(identifier)))),
      api_(api),
      environment_(std::move(environment)) {
    // Without an event source powerHandler_ stays 0, which the destructor reads as nothing to
    // remove.
    if (environment_.powerEvents != nullptr) {
        powerHandler_ =
            environment_.powerEvents->addHandler([weak = lifetime(), this](platform::power::PowerEvent event) {
                if (event == platform::power::PowerEvent::didWake && !weak.expired()) update();
            });
    }
    observe(NotificationName::networkStatusDidChange, [this](const platform::Notification& notification) {
        const auto* status = notification.value<NetworkStatus>(NotificationUserInfoKey::networkStatus);
        // A post without a status value, or with any other status, is ignored.
        if (status != nullptr && status->kind == NetworkStatus::Case::reachable) update();
    });
}

// The order matters: event sources and timers are stopped first, then the lifetime token is
// dropped, and only then is the queue drained, so that work still queued sees an expired token
// instead of a half-destroyed manager.
DataUpdateManager::~DataUpdateManager() {
    if (powerHandler_ != 0) environment_.powerEvents->removeHandler(powerHandler_);
    observations_.clear();
    if (updateTask_) updateTask_->cancel();
    if (retryTask_) retryTask_->cancel();
    lifetime_.reset();
    queue_.reset();  // runs what is queued (each item finds the manager gone), then joins
}

void DataUpdateManager::setUp() { update(); }

double DataUpdateManager::now() const { return secondsSince1970(environment_.scheduler.now()); }

std::optional<double> DataUpdateManager::validUntil() const {
    auto value = environment_.defaults.object(validUntilKey_);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// The value is written before scheduleUpdate(), which reads it back from the defaults. Passing
// none leaves an armed refresh in place; invalidate() cancels it as well.
void DataUpdateManager::setValidUntil(std::optional<double> value) {
    if (!value) {
        environment_.defaults.remove(validUntilKey_);
        return;
    }
    environment_.defaults.set(validUntilKey_, *value);
    scheduleUpdate();
}

bool DataUpdateManager::isExpired() const {
    auto valid = validUntil();
    // A validity equal to now is not yet expired: update() then arms a refresh that is due at once
    // instead of fetching directly.
    return !valid || now() > *valid;
}

void DataUpdateManager::update() {
    if (updateInProgress_) return;
    if (isExpired()) {
        fetch(Trigger::update);
        return;
    }
    // A refresh that is already armed is kept, including the one fetchFailed() arms after the last
    // retry, whose date differs from the stored validity.
    if (!updateTask_ || updateTaskCancelled_) scheduleUpdate();
}

void DataUpdateManager::update(bool force, Completion completion) {
    onUpdateCallback_ = std::move(completion);
    if (force) invalidate();
    update();
}

void DataUpdateManager::invalidate() {
    if (updateTask_) {
        updateTask_->cancel();
        // The cancelled task stays in the optional, so this flag is what makes
        // hasScheduledUpdate() false and lets update() arm a new one.
        updateTaskCancelled_ = true;
    }
    environment_.defaults.remove(validUntilKey_);
}

void DataUpdateManager::scheduleUpdate() {
    if (updateTask_ && !updateTaskCancelled_) updateTask_->cancel();
    updateTask_.reset();
    updateTaskCancelled_ = false;
    auto valid = validUntil();
    if (!valid) return;
    // The date is taken as now plus the remaining seconds, so that a validity equal to now runs at
    // once however the stored number rounds. It fires on the manager's queue and hands over to
    // the main queue, where the state lives.
    // A validity at the far end of what a time point holds is kept there: now plus the remaining
    // seconds could round past it.
    const auto current = environment_.scheduler.now();
    const double remaining = *valid - secondsSince1970(current);
    // Seconds from now to the last time point that can be represented. With now at 1000 and a
    // validity of 1060, remaining is 60 and the refresh is due 60 s ahead; a validity within one
    // second of the limit keeps the maximum.
    const double left = secondsSince1970(platform::TimePoint::max()) - secondsSince1970(current);
    auto due = platform::TimePoint::max();
    if (remaining <= 0) {
        due = current;
    } else if (remaining < left - 1) {
        due = current + std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(remaining));
    }
    armTimedRefresh(due);
}

void DataUpdateManager::armTimedRefresh(platform::TimePoint date) {
    if (updateTask_ && !updateTaskCancelled_) updateTask_->cancel();
    updateTaskCancelled_ = false;
    updateTask_ = asyncAfter(
        *queue_, date,
        [weak = lifetime(), self = this] {
            platform::DispatchQueue::main().async([weak, self] {
                if (!weak.expired()) self->onTimer();
            });
        },
        environment_.scheduler);
}

void DataUpdateManager::onTimer() {
    // The task has fired, so it is cleared even when no fetch follows; otherwise update() would
    // take it for an armed refresh.
    updateTask_.reset();
    updateTaskCancelled_ = false;
    // A refresh that falls due while a fetch runs starts no second one: a late, older answer
    // could otherwise overwrite a newer one.
    if (updateInProgress_) return;
    fetch(Trigger::timer);
}

void DataUpdateManager::onRetryTimer() {
    retryTask_.reset();
    if (updateInProgress_) return;
    // Trigger::retry keeps retryAttempt_, so another failure moves on to the policy's next delay.
    fetch(Trigger::retry);
}

void DataUpdateManager::cancelRetry() {
    if (retryTask_) retryTask_->cancel();
    retryTask_.reset();
}

void DataUpdateManager::fetch(Trigger trigger) {
    // Returns before any state changes: a refused fetch is not in progress, counts as no failure
    // and arms no timer, so the next attempt needs another trigger.
    if (!canUpdate()) return;
    if (trigger != Trigger::retry) {
        // A new trigger starts a new series of retries.
        cancelRetry();
        retryAttempt_ = 0;
    }
    updateInProgress_ = true;
    beginFetch();
}

void DataUpdateManager::beginSession() {
    // Moving the number on is what disowns the running fetch: one started in session 0 finds 1
    // when its answer arrives and is dropped, so the in-progress flag can be cleared right away.
    ++*session_;
    updateInProgress_ = false;
    cancelRetry();
    retryAttempt_ = 0;
}

bool DataUpdateManager::answerIsStale(std::uint64_t session) const {
    if (session == session_->load()) return false;
    LOG_INFO(logTag() + "Dropped the answer of a fetch made for an earlier session");
    return true;
}

// Runs the write on the calling thread; storeThenSucceed() is the variant for long writes.
void DataUpdateManager::fetchSucceeded(std::optional<double> validity, const std::function<bool()>& store) {
    if (!store()) {
        fetchFailed("the answer could not be stored");
        return;
    }
    finishSucceeded(validity);
}

void DataUpdateManager::storeThenSucceed(std::uint64_t session, std::optional<double> validity,
                                         std::function<bool()> store) {
    queue_->async([weak = lifetime(), self = this, session, validity, store = std::move(store)]() mutable {
        const bool stored = store();
        // The decoded answer the write held goes here, not on the main queue.
        store = nullptr;
        platform::DispatchQueue::main().async([weak, self, session, validity, stored] {
            // The session is checked again here because a sign-in or sign-out may have run on the
            // main queue during the write.
            if (weak.expired() || self->answerIsStale(session)) return;
            if (!stored) {
                self->fetchFailed("the answer could not be stored");
                return;
            }
            self->finishSucceeded(validity);
        });
    });
}

void DataUpdateManager::finishSucceeded(std::optional<double> validity) {
    const double current = now();
    double validUntil = 0;
    // With now at 1000, an "Expires" of 990 gives 1060, while 5000 is kept. Without a validity the
    // result lies 3660 to 7200 s ahead, and the random part spreads the fetches out.
    if (validity) {
        // A date already past (or just ahead) would make the refresh due at once, again and again.
        validUntil = std::max(*validity, current + kMinimumValidity);
    } else {
        validUntil = current + 3600 + uniformReal(kFallbackExtraMinimum, kFallbackExtraMaximum);
    }
    // All state is settled before onDataUpdated(), so a completion that calls update() finds a
    // fresh validity and no fetch in progress.
    setValidUntil(validUntil);
    updateInProgress_ = false;
    retryAttempt_ = 0;
    cancelRetry();
    onDataUpdated();
}

void DataUpdateManager::fetchFailed(const std::string& reason) {
    updateInProgress_ = false;
    // Counted before the policy is asked, so the first failure asks for the delay of attempt 1.
    // The policy signals that no attempts are left by throwing.
    ++retryAttempt_;
    int seconds = 0;
    try {
        seconds = environment_.retryPolicy->timeout(retryAttempt_);
    } catch (const RetryPolicyError&) {
        // The retries are spent: back to the normal schedule, as for an answer without "Expires".
        const double delay = 3600 + uniformReal(kFallbackExtraMinimum, kFallbackExtraMaximum);
        LOG_WARNING(logTag() + "Update failed (" + reason + "); next update in " +
                    std::to_string(static_cast<long long>(delay)) + " s");
        cancelRetry();
        // The stored validity is not touched, so if it has passed, a wake or a reachable network
        // still fetches at once through update() instead of waiting for this date.
        armTimedRefresh(environment_.scheduler.now() +
                        std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(delay)));
        return;
    }
    LOG_WARNING(logTag() + "Update failed (" + reason + "); retrying in " + std::to_string(seconds) + " s");
    cancelRetry();
    retryTask_ = ScheduledWork(
        environment_.scheduler,
        environment_.scheduler.after(std::chrono::seconds(seconds), *queue_, [weak = lifetime(), self = this] {
            platform::DispatchQueue::main().async([weak, self] {
                if (!weak.expired()) self->onRetryTimer();
            });
        }));
}

void DataUpdateManager::onDataUpdated() {
    // Moved out before the call, so a completion that registers a new one does not have it wiped
    // afterwards. A moved-from function has no guaranteed state, hence the explicit null.
    auto callback = std::move(onUpdateCallback_);
    onUpdateCallback_ = nullptr;
    if (callback) callback(true);
}

void DataUpdateManager::logDataUpdated(const std::string& text) {
    appLogger().info(text, 0, __FILE__, "onDataUpdated()", static_cast<unsigned>(__LINE__), {}, {}, true);
}

void DataUpdateManager::observe(const char* name, std::function<void(const platform::Notification&)> handler) {
    // Shared ownership lets a post from another thread carry the handler to the main queue, even
    // if the observation is removed before it runs.
    auto shared = std::make_shared<std::function<void(const platform::Notification&)>>(std::move(handler));
    observations_.push_back(platform::observe(
        environment_.center, name, nullptr, [weak = lifetime(), shared](const platform::Notification& notification) {
            // A post on the main thread is handled before the poster continues; any other is
            // copied and handled later, with the token checked at that moment.
            if (platform::DispatchQueue::isMainThread()) {
                if (!weak.expired()) (*shared)(notification);
                return;
            }
            platform::DispatchQueue::main().async([weak, shared, notification] {
                if (!weak.expired()) (*shared)(notification);
            });
        }));
}

std::optional<platform::TimePoint> DataUpdateManager::expirationDate(const BackendClientKit::ResponseBase& response) {
    if (!response.headers) return std::nullopt;
    auto it = response.headers->find("Expires");
    if (it == response.headers->end()) return std::nullopt;
    return ExpiresDateFormatter::parse(it->second);
}

// A missing response, a missing header and an unreadable date all give none, which
// finishSucceeded() turns into the fallback validity.
std::optional<double> DataUpdateManager::expirationSeconds(const BackendClientKit::ResponseBase* response) {
    if (response == nullptr) return std::nullopt;
    auto date = expirationDate(*response);
    if (!date) return std::nullopt;
    return secondsSince1970(*date);
}

}  // namespace orbis
