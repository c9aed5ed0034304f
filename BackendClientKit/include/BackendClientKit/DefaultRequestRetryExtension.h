#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "BackendClientKit/Extension.h"

namespace BackendClientKit {

// A closed range of whole seconds, both ends included.
struct RetryInterval {
    int lower;
    int upper;
};

namespace Constants {
// 1...15, 15...30 and 30...60 seconds.
extern const std::vector<RetryInterval> requestRetryIntervals;
}  // namespace Constants

// Resends server errors (500...599) and failures without an HTTP answer (no connection, time-out,
// dropped connection) up to maxRetryTimes times; resend n waits a random whole number of seconds
// from retryIntervals[n] (0 past the end of the list or without a list). Other answers, 4xx
// included, are not resent. Answers before it returns.
class DefaultRequestRetryExtension : public RequestRetryExtension {
  public:
    // 3 resends with Constants::requestRetryIntervals.
    DefaultRequestRetryExtension();
    DefaultRequestRetryExtension(int maxRetryTimes, std::optional<std::vector<RetryInterval>> retryIntervals);

    int maxRetryTimes;

    static bool canHandleStatusCode(int statusCode);
    double requestRetryDelay(const HttpTask& request);
    void shouldRetry(const std::shared_ptr<HttpTask>& retry, const ErrorPtr& exception,
                     Completion completion) override;

    // Test seam: the source of uniformly distributed 32-bit values (default: the system's).
    std::function<std::uint32_t()> random;

  private:
    std::optional<std::vector<RetryInterval>> retryIntervals_;
};

}  // namespace BackendClientKit
