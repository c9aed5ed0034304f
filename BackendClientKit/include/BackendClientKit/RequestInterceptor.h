#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "BackendClientKit/Configuration.h"
#include "BackendClientKit/ExceptionMapExtension.h"
#include "BackendClientKit/HttpSession.h"
#include "BackendClientKit/UnauthorizedRequestsHandler.h"

namespace BackendClientKit {

using RequestRetriers = std::vector<std::shared_ptr<RequestRetryExtension>>;

// The adapter and retrier of every session the library makes.
// Adapter: writes the access token into "Authorization" on every send and resend, in the form of
// the configuration's authorization type (read at each call); no token, no header.
// Retrier: asks the mapper whether the failure is a ClientAPIException, offers it to the
// unauthorized-request handler, and when that declines runs the request retriers in list order
// (the first that accepts decides the delay).
class RequestInterceptor : public HttpInterceptor, public std::enable_shared_from_this<RequestInterceptor> {
  public:
    // Also makes the unauthorized-request handler for the tokens type T with the same session
    // (null: a session of its own), configuration, store, refresher and mapper.
    template <typename T>
    static std::shared_ptr<RequestInterceptor> make(
        std::shared_ptr<HttpSession> sessionManager, std::shared_ptr<Configuration> configuration,
        std::shared_ptr<TokensStorageExtension<T>> tokensStorage,
        std::shared_ptr<TokensRefreshExtension<T>> tokensRefresher,
        std::shared_ptr<ExceptionMapExtension> exceptionMapper,
        std::optional<RequestRetriers> requestRetriers) {
        auto handler = std::make_shared<UnauthorizedRequestsHandler<T>>(
            std::move(sessionManager), configuration, tokensStorage, std::move(tokensRefresher),
            exceptionMapper);
        return std::make_shared<RequestInterceptor>(std::move(configuration), std::move(tokensStorage),
                                                    std::move(exceptionMapper), std::move(handler),
                                                    std::move(requestRetriers));
    }

    RequestInterceptor(std::shared_ptr<Configuration> configuration,
                       std::shared_ptr<TokensStorageBase> tokensStorage,
                       std::shared_ptr<ExceptionMapExtension> exceptionMapper,
                       std::shared_ptr<UnauthorizedRequestsHandlerBase> unauthorizedRequestsHandler,
                       std::optional<RequestRetriers> requestRetriers);

    void adapt(URLRequest& request) override;
    void shouldRetry(const std::shared_ptr<HttpTask>& task, const ErrorPtr& error,
                     RequestRetryExtension::Completion completion) override;

    void addBasicAuth(URLRequest& request) const;
    void addBearerToken(URLRequest& request) const;
    // The retrier pass: asks the retriers one after another, on the main queue; the first (true,
    // delay) wins; all declining (or none) gives (false, 0).
    void retry(const std::shared_ptr<HttpTask>& task, const ErrorPtr& error,
               RequestRetryExtension::Completion completion);

    const std::shared_ptr<UnauthorizedRequestsHandlerBase>& unauthorizedRequestsHandler() const {
        return handler_;
    }

  private:
    void askRetriers(std::size_t index, std::shared_ptr<HttpTask> task, ErrorPtr error,
                     RequestRetryExtension::Completion completion);

    std::shared_ptr<Configuration> configuration_;
    std::shared_ptr<TokensStorageBase> tokensStorage_;
    std::shared_ptr<ExceptionMapExtension> exceptionMapper_;
    std::shared_ptr<UnauthorizedRequestsHandlerBase> handler_;
    std::optional<RequestRetriers> requestRetriers_;
};

}  // namespace BackendClientKit
