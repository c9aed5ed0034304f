#pragma once

#include <memory>
#include <optional>

#include "BackendClientKit/Configuration.h"
#include "BackendClientKit/ExceptionMapExtension.h"
#include "BackendClientKit/NetworkSession.h"
#include "BackendClientKit/TokensRefreshExtension.h"
#include "BackendClientKit/TokensStorageExtension.h"
#include "BackendClientKit/UnauthorizedRequestsQueue.h"

namespace BackendClientKit {

// Parks requests answered as unauthorized while one renewal runs for the whole process, then
// resends them with the new tokens or fails them all. A request is parked only when
//  - there are a refresher and a store, and the store holds tokens (the member is signed in);
//  - its URL does not contain the configuration's authentication base URL (sign-in answers are
//    never renewed);
//  - the error is ClientAPIException::unauthorizedException (the mapper decides, not the status);
//  - it was not already resent after a renewal (a request is renewed at most once: a second
//    unauthorized answer fails it).
// Everything runs on the main thread.
class UnauthorizedRequestsHandlerBase : public RequestRetryExtension {
  public:
    void shouldRetry(const std::shared_ptr<HttpTask>& retry, const ErrorPtr& exception,
                     Completion completion) override;

    // Starts the renewal unless one is running in the process.
    virtual void refreshTokens() = 0;
    // A refused renewal: invalidRenewTokenException deletes the stored tokens first; every parked
    // request fails with the renewal's ClientAPIException (or its own error when there is none).
    void onTokensRefreshFailed(const ErrorPtr& error);

    UnauthorizedRequestsQueue& queue() const { return queue_; }
    // A successful renewal answer that did not decode into tokens (as delivered to onFailure).
    static bool isDecodingFailure(const ErrorPtr& error);
    const std::shared_ptr<NetworkSession>& networkSession() const { return session_; }

  protected:
    UnauthorizedRequestsHandlerBase(std::shared_ptr<HttpSession> sessionManager,
                                    std::shared_ptr<Configuration> configuration,
                                    std::shared_ptr<TokensStorageBase> tokensStorage,
                                    std::shared_ptr<ExceptionMapExtension> exceptionMapper);
    virtual bool hasRefresher() const = 0;

    UnauthorizedRequestsQueue& queue_;
    std::shared_ptr<NetworkSession> session_;
    std::shared_ptr<Configuration> configuration_;
    std::shared_ptr<TokensStorageBase> tokensStorageBase_;
    std::shared_ptr<ExceptionMapExtension> exceptionMapper_;
};

template <typename T>
class UnauthorizedRequestsHandler final : public UnauthorizedRequestsHandlerBase {
  public:
    // A null session is replaced by one made from the configuration with no interceptor: the
    // default headers, but no "Authorization" and no retries for the renewal request.
    UnauthorizedRequestsHandler(std::shared_ptr<HttpSession> sessionManager,
                                std::shared_ptr<Configuration> configuration,
                                std::shared_ptr<TokensStorageExtension<T>> tokensStorage,
                                std::shared_ptr<TokensRefreshExtension<T>> tokensRefresher,
                                std::shared_ptr<ExceptionMapExtension> exceptionMapper)
        : UnauthorizedRequestsHandlerBase(std::move(sessionManager), std::move(configuration), tokensStorage,
                                          std::move(exceptionMapper)),
          tokensStorage_(std::move(tokensStorage)),
          tokensRefresher_(std::move(tokensRefresher)) {}

    // A renewal this handler started and that has not ended yet can no longer end once the
    // handler is gone (its session goes with it): the parked requests fail with their own errors
    // rather than wait forever, and the next unauthorized answer starts a new renewal.
    ~UnauthorizedRequestsHandler() override {
        if (renewing_) queue_.failRequests(nullptr);
    }

    void refreshTokens() override {
        if (!queue_.beginRefreshing()) return;
        std::shared_ptr<Request<T>> request;
        if (tokensRefresher_) {
            request =
                tokensRefresher_->refreshTokens(tokensStorage_ ? tokensStorage_->tokens() : std::nullopt);
        }
        if (!request) {
            queue_.failRequests(nullptr);
            return;
        }
        std::weak_ptr<Extension> weak = weak_from_this();
        request->onSuccess = [weak, this](std::shared_ptr<Response<T>> response) {
            if (weak.expired()) return;
            renewing_ = false;
            if (!response || !response->data) {
                queue_.failRequests(nullptr);
            } else {
                onTokensRefreshed(*response->data);
            }
        };
        request->onFailure = [weak, this](std::shared_ptr<Response<Bytes>>, ErrorPtr error) {
            if (weak.expired()) return;
            renewing_ = false;
            if (isDecodingFailure(error)) {
                // Answered, but without tokens: the parked calls keep their own errors.
                queue_.failRequests(nullptr);
            } else {
                onTokensRefreshFailed(error);
            }
        };
        renewing_ = true;
        perform(request);
    }

    // Sends the renewal request as the refresher built it.
    void perform(const std::shared_ptr<Request<T>>& request) { session_->performRequest(request); }

    void onTokensRefreshed(const T& newTokens) {
        if (tokensStorage_) tokensStorage_->setTokens(newTokens);
        queue_.retryRequests();
    }

  protected:
    bool hasRefresher() const override { return tokensRefresher_ != nullptr; }

  private:
    std::shared_ptr<TokensStorageExtension<T>> tokensStorage_;
    std::shared_ptr<TokensRefreshExtension<T>> tokensRefresher_;
    bool renewing_ = false;
};

}  // namespace BackendClientKit
