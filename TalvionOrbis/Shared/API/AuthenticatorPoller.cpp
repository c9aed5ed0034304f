/*
 * Repeats a token request for one browser sign-in by chaining arm(), the timer callback and the
 * answer handlers, each step starting the next. The watch number captured at arming travels along
 * the chain and is compared with watch_ before a step acts, so observe(), stop() or a finished
 * watch cuts an old chain off. Callbacks hold the poller weakly, so a pending timer or request
 * does not keep it alive.
 */
#include "Shared/API/AuthenticatorPoller.h"

#include "Shared/API/API.h"
#include "Shared/API/B2BEndpoint.h"
#include "Shared/API/RequestOperations.h"

namespace orbis {

AuthenticatorPoller::~AuthenticatorPoller() {
    cancelTimer();
}

void AuthenticatorPoller::observe(const std::string& authCode,
                                  std::weak_ptr<AuthenticatorObserverDelegate> delegate) {
    cancelTimer();
    ++watch_;
    delegate_ = std::move(delegate);
    authCode_ = authCode;
    arm();
}

void AuthenticatorPoller::stop() {
    cancelTimer();
    // Cancelling the timer cannot recall a request already sent: if watch 1 still waits for its
    // answer, raising the number to 2 makes that answer fail the comparison.
    ++watch_;
}

void AuthenticatorPoller::cancelTimer() {
    if (pollTimer_) scheduler_.cancel(*pollTimer_);
    pollTimer_.reset();
}

void AuthenticatorPoller::arm() {
    std::weak_ptr<AuthenticatorPoller> weak = weak_from_this();
    const auto watch = watch_;
    pollTimer_ = scheduler_.after(kPollInterval, platform::DispatchQueue::main(), [weak, watch] {
        if (auto self = weak.lock()) self->onPollTimerFired(watch);
    });
}

void AuthenticatorPoller::onPollTimerFired(std::uint64_t watch) {
    if (watch != watch_ || !authCode_) return;
    // The fired timer's id is spent, so isPolling() is false from here until an answer arms the
    // next poll.
    pollTimer_.reset();
    std::weak_ptr<AuthenticatorPoller> weak = weak_from_this();
    auto request =
        std::make_shared<BackendClientKit::Request<UserAuthData>>(B2BEndpoint::getTokens(*authCode_));
    request->onSuccess = [weak, watch](ResponsePtr<UserAuthData> response) {
        auto self = weak.lock();
        if (!self || watch != self->watch_) return;
        if (response && response->data && response->data->token && response->data->renewToken) {
            // Raised before the delegate runs, so a delegate that calls observe() at once gets a
            // new watch that this handler no longer touches.
            ++self->watch_;
            if (auto delegate = self->delegate_.lock()) delegate->observerDidReceive(*response->data);
            return;
        }
        self->arm();
    };
    request->onFailure = [weak, watch](ResponsePtr<BackendClientKit::Bytes> response,
                                       BackendClientKit::ErrorPtr error) {
        auto self = weak.lock();
        if (!self || watch != self->watch_) return;
        if (isUndecodableAnswer(error)) {
            self->arm();
            return;
        }
        ++self->watch_;
        if (auto delegate = self->delegate_.lock())
            delegate->observerDidFail(std::move(response), std::move(error));
    };
    api_.b2bAuthManager->perform(std::move(request));
}

}  // namespace orbis
