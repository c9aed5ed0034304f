/*
 * Decides whether a failed exchange is sent again and how long to wait first. Only a missing HTTP
 * answer or a 5xx status leads to a retry, up to maxRetryTimes, with a random delay from an
 * interval that grows with each attempt.
 */
#include "BackendClientKit/DefaultRequestRetryExtension.h"

#include <random>

#include "BackendClientKit/HttpSession.h"

namespace BackendClientKit {

namespace Constants {
// Bounds in seconds, both included. The index is the number of retries already made, so the first
// retry waits 1 to 15 seconds.
const std::vector<RetryInterval> requestRetryIntervals = {{1, 15}, {15, 30}, {30, 60}};
}  // namespace Constants

namespace {
std::uint32_t systemRandom() {
    // One device per thread, because a std::random_device must not be used from several threads at
    // once without a lock.
    thread_local std::random_device device;
    return device();
}
}  // namespace

DefaultRequestRetryExtension::DefaultRequestRetryExtension()
    : DefaultRequestRetryExtension(3, Constants::requestRetryIntervals) {}

DefaultRequestRetryExtension::DefaultRequestRetryExtension(
    int maxRetryTimes, std::optional<std::vector<RetryInterval>> retryIntervals)
    : maxRetryTimes(maxRetryTimes), random(systemRandom), retryIntervals_(std::move(retryIntervals)) {}

bool DefaultRequestRetryExtension::canHandleStatusCode(int statusCode) {
    return statusCode >= 500 && statusCode <= 599;
}

double DefaultRequestRetryExtension::requestRetryDelay(const HttpTask& request) {
    const auto n = static_cast<std::size_t>(request.retryCount());
    // Without intervals, or past the last one, the delay is 0, which HttpSession takes as "send at
    // once".
    if (!retryIntervals_ || n >= retryIntervals_->size()) return 0;
    const auto [lower, upper] = (*retryIntervals_)[n];
    if (upper <= lower) return lower;
    // The added 1 makes the upper bound reachable: {1, 15} gives a span of 15, the remainder is 0
    // to 14, and the delay 1 to 15.
    const auto span = static_cast<std::uint64_t>(upper - lower) + 1;
    return static_cast<double>(lower + static_cast<int>(random() % span));
}

void DefaultRequestRetryExtension::shouldRetry(const std::shared_ptr<HttpTask>& retry,
                                               const ErrorPtr& /*exception*/, Completion completion) {
    const int n = retry->retryCount();
    // With the default of 3, counts 0, 1 and 2 pass, so a request is sent at most four times.
    if (maxRetryTimes < 0 || n >= maxRetryTimes) {
        completion(false, 0);
        return;
    }
    const double delay = requestRetryDelay(*retry);
    const auto& response = retry->response();
    // The order matters: the status code is dereferenced only after the check for an HTTP
    // response. A 4xx answer falls to the other branch and is not retried.
    if (!response.hasHTTPResponse() || canHandleStatusCode(*response.statusCode)) {
        completion(true, delay);
    } else {
        completion(false, 0);
    }
}

}  // namespace BackendClientKit
