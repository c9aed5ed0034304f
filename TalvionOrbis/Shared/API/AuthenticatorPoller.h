#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Shared/API/AuthenticatorObserver.h"
#include "time/Scheduler.h"

namespace orbis {

class API;

// Asks the backend every 2.0 s whether a browser sign-in has finished: a one-shot timer, armed
// again only after the previous answer arrived, so polls never overlap. A successful answer that
// is empty, does not decode or lacks one of the two tokens arms the next poll; both tokens end the
// watch with observerDidReceive(); a failed request ends it with observerDidFail(). There is no
// limit on polls or time: only tokens, a failure or stop() end it.
//
// One per process, shared by every authenticator; made with std::make_shared. Main thread only.
class AuthenticatorPoller final : public AuthenticatorObserver,
                                  public std::enable_shared_from_this<AuthenticatorPoller> {
  public:
    static constexpr std::chrono::milliseconds kPollInterval{2000};

    AuthenticatorPoller(API& api, platform::Scheduler& scheduler = platform::Scheduler::system())
        : api_(api), scheduler_(scheduler) {}
    ~AuthenticatorPoller() override;

    void observe(const std::string& authCode, std::weak_ptr<AuthenticatorObserverDelegate> delegate) override;
    void stop() override;

    const std::optional<std::string>& authCode() const { return authCode_; }
    bool isPolling() const { return pollTimer_.has_value(); }

  private:
    void arm();
    void onPollTimerFired(std::uint64_t watch);
    void cancelTimer();

    API& api_;
    platform::Scheduler& scheduler_;
    std::weak_ptr<AuthenticatorObserverDelegate> delegate_;
    std::optional<std::string> authCode_;
    std::optional<platform::Scheduler::TimerId> pollTimer_;
    // Counts watches; an answer that belongs to an earlier watch (or one stopped) is dropped.
    std::uint64_t watch_ = 0;
};

}  // namespace orbis
