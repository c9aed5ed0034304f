/*
 * Holds back requests that failed as unauthorized while the tokens are renewed, then resends or
 * fails them together. The handler's shouldRetry decides whether a request is parked in the
 * process-wide queue and calls refreshTokens when no renewal is marked as running. The end of a
 * renewal empties the queue through retryRequests or failRequests, and both clear the refreshing
 * flag in takeAll. Handlers share that one queue, so a renewal settles requests parked by any of
 * them.
 */
#include "BackendClientKit/UnauthorizedRequestsHandler.h"
#include "BackendClientKit/UnauthorizedRequestsQueue.h"

namespace BackendClientKit {

UnauthorizedRequestsQueue& UnauthorizedRequestsQueue::shared() {
    static UnauthorizedRequestsQueue* queue = new UnauthorizedRequestsQueue();  // never destroyed
    return *queue;
}

// Parking and reading the flag happen under one lock, so an answer of true means that the takeAll
// ending that renewal will include this entry.
bool UnauthorizedRequestsQueue::addRequestToRetry(Entry entry) {
    std::lock_guard guard(lock_);
    requestsToRetry_.push_back(std::move(entry));
    return isRefreshing_;
}

// Tests and sets in one step: of several callers that saw no renewal running, one gets true and
// the others false until takeAll clears the flag.
bool UnauthorizedRequestsQueue::beginRefreshing() {
    std::lock_guard guard(lock_);
    if (isRefreshing_) return false;
    isRefreshing_ = true;
    return true;
}

bool UnauthorizedRequestsQueue::isRefreshing() const {
    std::lock_guard guard(lock_);
    return isRefreshing_;
}

std::size_t UnauthorizedRequestsQueue::parkedCount() const {
    std::lock_guard guard(lock_);
    return requestsToRetry_.size();
}

std::vector<UnauthorizedRequestsQueue::Entry> UnauthorizedRequestsQueue::takeAll() {
    std::lock_guard guard(lock_);
    std::vector<Entry> entries;
    // The swap and the cleared flag belong to one locked step. Were the flag cleared later, a
    // request parked in between would see a renewal running and wait for one that had already
    // collected its entries.
    entries.swap(requestsToRetry_);
    isRefreshing_ = false;
    return entries;
}

// The completions are called outside the lock: the session hands each answer back to the main
// queue, and a completion that parked again at once must not find the lock held.
void UnauthorizedRequestsQueue::retryRequests() {
    for (auto& [task, completion] : takeAll()) {
        // Marked before the completion, which may resend at once; shouldRetry reads the mark if
        // the resent request fails too.
        task->markResentAfterRenewal();
        completion(true, 0);
    }
}

void UnauthorizedRequestsQueue::failRequests(const ErrorPtr& error) {
    for (auto& [task, completion] : takeAll()) {
        if (error) task->setError(error);
        completion(false, 0);
    }
}

UnauthorizedRequestsHandlerBase::UnauthorizedRequestsHandlerBase(
    std::shared_ptr<HttpSession> sessionManager, std::shared_ptr<Configuration> configuration,
    std::shared_ptr<TokensStorageBase> tokensStorage, std::shared_ptr<ExceptionMapExtension> exceptionMapper)
    : queue_(UnauthorizedRequestsQueue::shared()),
      configuration_(std::move(configuration)),
      tokensStorageBase_(std::move(tokensStorage)),
      exceptionMapper_(std::move(exceptionMapper)) {
    // Uses the member because the parameter has been moved from. Without a session manager the
    // configuration must not be null.
    if (!sessionManager) sessionManager = HttpSession::make(*configuration_, nullptr);
    session_ = std::make_shared<NetworkSession>(std::move(sessionManager), exceptionMapper_);
}

void UnauthorizedRequestsHandlerBase::shouldRetry(const std::shared_ptr<HttpTask>& retry,
                                                  const ErrorPtr& exception, Completion completion) {
    bool park = hasRefresher() && tokensStorageBase_ && tokensStorageBase_->hasTokens();
    if (park) {
        const auto& request = retry->urlRequest();
        const std::string authBase = configuration_->baseAuthUrl;
        // Requests to the authorization base are not parked. An empty base is tested apart, since
        // find would match it at position 0 of any URL and nothing would be parked.
        park = request && !request->url.isEmpty() &&
               (authBase.empty() ||
                request->url.toString(QUrl::FullyEncoded).toStdString().find(authBase) == std::string::npos);
    }
    park = park && clientAPICase(exception) == ClientAPIException::Case::unauthorizedException;
    // Renewed at most once: unauthorized again with the new token fails the request.
    park = park && !retry->wasResentAfterRenewal();
    if (!park) {
        completion(false, 0);
        return;
    }
    const bool refreshing = queue_.addRequestToRetry({retry, std::move(completion)});
    if (!refreshing) refreshTokens();
}

bool UnauthorizedRequestsHandlerBase::isDecodingFailure(const ErrorPtr& error) {
    if (dynamic_cast<const ResponseDecodingError*>(error.get())) return true;
    auto exception = dynamic_cast<const ClientAPIException*>(error.get());
    return exception && dynamic_cast<const ResponseDecodingError*>(exception->cause().get());
}

// An error without a client API case leaves the parked tasks with their own errors; otherwise they
// take over this one. Tokens are deleted only when the renew token was refused, and before the
// completions run.
void UnauthorizedRequestsHandlerBase::onTokensRefreshFailed(const ErrorPtr& error) {
    auto c = clientAPICase(error);
    if (!c) {
        queue_.failRequests(nullptr);
        return;
    }
    if (*c == ClientAPIException::Case::invalidRenewTokenException && tokensStorageBase_) {
        tokensStorageBase_->deleteTokens();
    }
    queue_.failRequests(error);
}

}  // namespace BackendClientKit
