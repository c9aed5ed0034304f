/*
 * Adds the stored token to outgoing requests and decides whether a failed one is sent again. A
 * failure is first mapped, then offered to the unauthorized-requests handler, then to the retriers
 * one at a time; the first yes ends the search and its delay is used. Pending callbacks hold the
 * interceptor weakly but the task strongly, and if the interceptor has gone the answer is no
 * retry, so the completion still gets its call.
 */
#include "BackendClientKit/RequestInterceptor.h"

#include <QByteArray>

#include "dispatch/DispatchQueue.h"

namespace BackendClientKit {

RequestInterceptor::RequestInterceptor(
    std::shared_ptr<Configuration> configuration, std::shared_ptr<TokensStorageBase> tokensStorage,
    std::shared_ptr<ExceptionMapExtension> exceptionMapper,
    std::shared_ptr<UnauthorizedRequestsHandlerBase> unauthorizedRequestsHandler,
    std::optional<RequestRetriers> requestRetriers)
    : configuration_(std::move(configuration)),
      tokensStorage_(std::move(tokensStorage)),
      exceptionMapper_(std::move(exceptionMapper)),
      handler_(std::move(unauthorizedRequestsHandler)),
      requestRetriers_(std::move(requestRetriers)) {}

void RequestInterceptor::adapt(URLRequest& request) {
    switch (configuration_->authorizationType) {
        case AuthorizationType::bearerToken:
            addBearerToken(request);
            break;
        case AuthorizationType::basicAuth:
            addBasicAuth(request);
            break;
    }
}

// Without a storage or a token the request goes out with no Authorization header, as in
// addBearerToken.
void RequestInterceptor::addBasicAuth(URLRequest& request) const {
    if (!tokensStorage_) return;
    auto token = tokensStorage_->token();
    if (!token) return;
    // Basic credentials are "user:password" in Base64; here the user is the fixed word "token" and
    // the password is the token, so "abc" gives "dG9rZW46YWJj".
    const QByteArray credentials = QByteArray("token:") + QByteArray::fromStdString(*token);
    request.headers["Authorization"] = "Basic " + credentials.toBase64().toStdString();
}

void RequestInterceptor::addBearerToken(URLRequest& request) const {
    if (!tokensStorage_) return;
    auto token = tokensStorage_->token();
    if (!token) return;
    request.headers["Authorization"] = "Bearer " + *token;
}

void RequestInterceptor::shouldRetry(const std::shared_ptr<HttpTask>& task, const ErrorPtr& error,
                                     RequestRetryExtension::Completion completion) {
    // The original error is kept unless mapping yields a client API case; any other mapped result
    // is dropped, so handler and retriers still see the underlying failure.
    ErrorPtr passedOn = error;
    if (exceptionMapper_) {
        const DataResponse& response = task->response();
        ErrorPtr mapped =
            exceptionMapper_->mapException(nullptr, response.receivedBody(), response.statusCode, error);
        if (clientAPICase(mapped)) passedOn = mapped;
    }
    if (!handler_) {
        retry(task, passedOn, std::move(completion));
        return;
    }
    std::weak_ptr<RequestInterceptor> weak = weak_from_this();
    // A no from the handler is not final: it hands the same task and error on to the retriers.
    handler_->shouldRetry(task, passedOn, [weak, task, passedOn, completion](bool again, double delay) {
        if (again) {
            completion(true, delay);
        } else if (auto self = weak.lock()) {
            self->retry(task, passedOn, completion);
        } else {
            completion(false, 0);
        }
    });
}

// Hops to the main queue before asking, so retriers start there whichever thread the handler
// answered on.
void RequestInterceptor::retry(const std::shared_ptr<HttpTask>& task, const ErrorPtr& error,
                               RequestRetryExtension::Completion completion) {
    std::weak_ptr<RequestInterceptor> weak = weak_from_this();
    platform::DispatchQueue::main().async([weak, task, error, completion] {
        auto self = weak.lock();
        if (!self) {
            completion(false, 0);
            return;
        }
        self->askRetriers(0, task, error, completion);
    });
}

// Walks the list by calling itself with index + 1. With two retriers that both decline, the call
// with index 2 finds the end and completes with false; a missing or empty list ends the same way
// at index 0.
void RequestInterceptor::askRetriers(std::size_t index, std::shared_ptr<HttpTask> task, ErrorPtr error,
                                     RequestRetryExtension::Completion completion) {
    if (!requestRetriers_ || index >= requestRetriers_->size()) {
        completion(false, 0);
        return;
    }
    std::weak_ptr<RequestInterceptor> weak = weak_from_this();
    (*requestRetriers_)[index]->shouldRetry(
        task, error, [weak, index, task, error, completion](bool again, double delay) {
            if (again) {
                completion(true, delay);
                return;
            }
            // The next retrier is asked only after this one answered, from the main queue.
            platform::DispatchQueue::main().async([weak, index, task, error, completion] {
                if (auto self = weak.lock()) {
                    self->askRetriers(index + 1, task, error, completion);
                } else {
                    completion(false, 0);
                }
            });
        });
}

}  // namespace BackendClientKit
