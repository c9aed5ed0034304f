#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "BackendClientKit/Request.h"
#include "Shared/RetryPolicy.h"
#include "Shared/ScheduledWork.h"
#include "defaults/UserDefaults.h"
#include "dispatch/DispatchQueue.h"
#include "notification/NotificationCenter.h"
#include "power/PowerEventSource.h"
#include "time/Scheduler.h"

namespace orbis {

class API;

// The refresh engine of the managers that keep a piece of backend data in the local database.
//
// Validity: seconds since 1970 in the user defaults under "<identifier>.validUntilKey"; absent
// means never fetched or invalidated. update() fetches when the copy has expired (now later than
// the validity) and otherwise makes sure a timed refresh is armed for the validity. The timed
// refresh fires on the manager's serial queue (labelled with the identifier) and hands over to the
// main queue, where every field lives and every continuation runs.
//
// A fetch runs at most once at a time: neither update(), the timed refresh nor a retry starts a
// second one while one runs. Every fetch carries the session it was made for; sign-in and sign-out
// start a new one (beginSession()), and an answer for an earlier session is dropped.
//
// A successful answer with data is stored, the validity taken from its "Expires" header (at least
// 60 s ahead, a date past the end of a time point counting as that end; without a readable header
// one hour plus 60...3600 s),
// the next refresh armed, and onDataUpdated() called. A failed request, an answer without data
// and a failed database write are failures: the stored copy and the validity stay, nothing is
// announced, the completion of update(force:completion:) waits for a later success, and the fetch
// is tried again after the retry policy's delays (1...15, 15...30, 30...60 s); then the normal
// schedule takes over: the next timed refresh is armed as after an answer without "Expires" (one
// hour plus 60...3600 s), the stored validity staying as it was. Any other trigger starts a new
// series. A wake of the machine and a network that becomes reachable each call update(), so what
// fell due meanwhile (timers wait on the monotonic clock, which stands still in sleep) is fetched.
//
// Subclasses (TypedDataUpdateManager) say whether a fetch may run (canUpdate), how the data is
// fetched and stored, and what is announced; their constructors end by calling setUp().
// Main thread only. The managers live as long as the process.
class DataUpdateManager {
  public:
    enum class Identifier { servers, userServices, organizationSettings, twoFactorAuthMethods, sablegateDNSServers };
    static std::string_view rawValue(Identifier identifier);
    static std::optional<Identifier> identifierFromRawValue(std::string_view text);

    using Completion = std::function<void(bool)>;

    // What the engine uses of the process.
    struct Environment {
        platform::UserDefaults& defaults = platform::UserDefaults::standard();
        platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
        platform::Scheduler& scheduler = platform::Scheduler::system();
        std::shared_ptr<const RetryPolicyType> retryPolicy =
            std::make_shared<const RetryPolicy>(RetryPolicy::standard());
        // The machine's wake notices (none: no refresh on wake). Must outlive the manager.
        platform::power::PowerEventSource* powerEvents = nullptr;
    };

    // The fallback validity when an answer carries none: one hour plus this many seconds.
    static constexpr double kFallbackExtraMinimum = 60;
    static constexpr double kFallbackExtraMaximum = 3600;
    // A validity taken from an answer is at least this far ahead.
    static constexpr double kMinimumValidity = 60;

    virtual ~DataUpdateManager();
    DataUpdateManager(const DataUpdateManager&) = delete;
    DataUpdateManager& operator=(const DataUpdateManager&) = delete;

    Identifier identifier() const { return identifier_; }
    const std::string& validUntilKey() const { return validUntilKey_; }
    platform::SerialQueue& concurrentQueue() const { return *queue_; }
    API& api() const { return api_; }

    // Whether a fetch may run; the base allows it.
    virtual bool canUpdate() const { return true; }

    void update();
    // Keeps `completion` for the next successful fetch (replacing any earlier one, also by none),
    // invalidates when `force`, then update().
    void update(bool force, Completion completion);
    bool isExpired() const;
    // Cancels the timed refresh and forgets the validity.
    void invalidate();

    // Seconds since 1970; a stored value that is not a number reads as none. Setting a value stores
    // it and re-arms the timed refresh; setting none removes it.
    std::optional<double> validUntil() const;
    void setValidUntil(std::optional<double> value);

    // The completion kept for the next successful fetch.
    void setOnUpdateCallback(Completion completion) { onUpdateCallback_ = std::move(completion); }
    bool hasUpdateCallback() const { return static_cast<bool>(onUpdateCallback_); }

    bool updateInProgress() const { return updateInProgress_; }
    // True while a timed refresh is armed and has not fired.
    bool hasScheduledUpdate() const { return updateTask_.has_value() && !updateTaskCancelled_; }
    // True while a retry of a failed fetch is armed.
    bool hasScheduledRetry() const { return retryTask_.has_value(); }

    // The date of an answer's "Expires" header (found in any case), when it reads as an HTTP date.
    static std::optional<platform::TimePoint> expirationDate(const BackendClientKit::ResponseBase& response);
    // The same as seconds since 1970.
    static std::optional<double> expirationSeconds(const BackendClientKit::ResponseBase* response);

  protected:
    DataUpdateManager(Identifier identifier, API& api, Environment environment);

    // Run once, by the subclass's constructor as its last step. The base calls update().
    virtual void setUp();
    // After a successful fetch. The base calls the kept completion with true and drops it;
    // overrides call the base first.
    virtual void onDataUpdated();
    // Starts the request of one fetch; ends in fetchSucceeded(), storeThenSucceed() or
    // fetchFailed(), on the main queue, unless the manager has gone or the answer belongs to an
    // earlier session (answerIsStale()).
    virtual void beginFetch() = 0;

    // A sign-in or sign-out: the session that fetches are made for moves on. The running fetch no
    // longer counts (its answer will be dropped, and a new fetch may start at once) and the
    // retries of the old session stop.
    void beginSession();
    // The session a fetch starting now is made for.
    std::uint64_t session() const { return session_->load(); }
    // Whether `session` is still the current one; the check may be called on any thread, also
    // after the manager has gone (it then keeps answering for the last session it saw).
    std::function<bool()> sessionCheck(std::uint64_t session) const {
        return [current = session_, session] { return current->load() == session; };
    }
    // True, with a log line, when an answer of a fetch made for `session` arrives in a later one:
    // it carries another member's data (that member's token was on the request) and must be
    // neither stored nor announced, nor count as this session's success or failure.
    bool answerIsStale(std::uint64_t session) const;

    // `validity` as the answer gave it (none without a readable "Expires"). `store` writes the data
    // and reports whether the write committed.
    void fetchSucceeded(std::optional<double> validity, const std::function<bool()>& store);
    // fetchSucceeded() for data whose write would hold the main queue up: `store` runs on the
    // manager's queue, and what it holds is released there; the fetch then ends on the main queue,
    // unless the manager has gone or the session has moved on meanwhile (answerIsStale(session):
    // dropped, whatever the write did; `store` must therefore write nothing once the session
    // check says the session has moved on, since a sign-out may have emptied the tables already).
    // The fetch stays in progress until then.
    void storeThenSucceed(std::uint64_t session, std::optional<double> validity, std::function<bool()> store);
    void fetchFailed(const std::string& reason);

    // An Info line of this manager with the function field "onDataUpdated()".
    static void logDataUpdated(const std::string& text);

    platform::NotificationCenter& center() const { return environment_.center; }
    platform::Scheduler& scheduler() const { return environment_.scheduler; }
    // Runs `handler` for each post of `name` on the main queue, while this manager exists.
    void observe(const char* name, std::function<void(const platform::Notification&)> handler);
    // A token that continuations hold weakly to know the manager still exists.
    std::weak_ptr<int> lifetime() const { return lifetime_; }
    // Log prefix, e.g. "[ServerBundlesUpdateManager] ".
    virtual std::string logTag() const = 0;

  private:
    enum class Trigger { update, timer, retry };
    void scheduleUpdate();
    void fetch(Trigger trigger);
    void onTimer();
    void onRetryTimer();
    // The end of a fetch whose answer has been stored.
    void finishSucceeded(std::optional<double> validity);
    void cancelRetry();
    // Arms the timed refresh for `date`, leaving the stored validity alone.
    void armTimedRefresh(platform::TimePoint date);
    double now() const;

    Identifier identifier_;
    std::string validUntilKey_;
    std::unique_ptr<platform::SerialQueue> queue_;
    API& api_;
    Environment environment_;

    Completion onUpdateCallback_;
    std::optional<ScheduledWork> updateTask_;
    bool updateTaskCancelled_ = false;
    bool updateInProgress_ = false;
    std::optional<ScheduledWork> retryTask_;
    int retryAttempt_ = 0;
    // Shared with the session checks handed to the writes on other threads.
    std::shared_ptr<std::atomic<std::uint64_t>> session_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    platform::power::PowerEventSource::HandlerId powerHandler_ = 0;
    std::vector<platform::Observation> observations_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace orbis
