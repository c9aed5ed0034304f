#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "BackendClientKit/Extension.h"
#include "BackendClientKit/HttpSession.h"

namespace BackendClientKit {

// The requests of the whole process parked while one token renewal runs. Idle: not refreshing,
// no requests. Renewing: from the first parked request until the renewal ends, when every parked
// request is either resent (in arrival order) or failed.
class UnauthorizedRequestsQueue {
  public:
    using Entry = std::pair<std::shared_ptr<HttpTask>, RequestRetryExtension::Completion>;

    static UnauthorizedRequestsQueue& shared();

    // Appends the request; returns whether a renewal is already running.
    bool addRequestToRetry(Entry entry);
    // Test and set in one step: true when the caller is to start the renewal.
    bool beginRefreshing();
    bool isRefreshing() const;
    std::size_t parkedCount() const;

    // Resends every parked request at once, in arrival order, and goes back to idle.
    void retryRequests();
    // Fails every parked request, in arrival order, with `error` as its final error when one is
    // given (else its own), and goes back to idle.
    void failRequests(const ErrorPtr& error);

    UnauthorizedRequestsQueue() = default;

  private:
    std::vector<Entry> takeAll();

    mutable std::mutex lock_;
    std::vector<Entry> requestsToRetry_;
    bool isRefreshing_ = false;
};

}  // namespace BackendClientKit
