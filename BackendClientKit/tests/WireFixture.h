/*
 * Runs real managers against a local backend and gathers what callers and sessions see. SetUp()
 * points one configuration at the backend and stores a first set of tokens, and manager() builds
 * managers over that pair, so those of one test share their tokens. Callbacks fill an Outcome,
 * which wait() polls, while an EventLog added to a session keeps the order of its traffic.
 * TearDown() releases held answers and then checks that the process-wide queue is idle.
 */
#pragma once

// Shared set-up of the tests that run the client against the loopback fake backend.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BackendClientKit/BackendClientKit.h"
#include "BackendClientKit/DefaultRequestRetryExtension.h"
#include "BackendClientKitTesting/MemoryTokensStorage.h"
#include "fakebackend/FakeBackend.h"
#include "testing/ManualScheduler.h"
#include "testing/TestSupport.h"

namespace wiretest {

using namespace BackendClientKit;
using fakebackend::Answer;
using fakebackend::FakeBackend;
using fakebackend::RecordedRequest;

// The outcome of one call: exactly one of the callbacks must run.
template <typename U>
struct Outcome {
    // Counters instead of flags let a test notice a callback that ran twice.
    int successCount = 0;
    int failureCount = 0;
    std::shared_ptr<Response<U>> response;
    ErrorPtr error;

    bool done() const { return successCount + failureCount > 0; }
    // The callback keeps a plain pointer to this outcome, so the outcome must stay in place and
    // outlive the call.
    SuccessCallback<U> onSuccess() {
        return [this](std::shared_ptr<Response<U>> r) {
            ++successCount;
            response = std::move(r);
        };
    }
    FailureCallback onFailure() {
        return [this](std::shared_ptr<Response<Bytes>>, ErrorPtr e) {
            ++failureCount;
            error = std::move(e);
        };
    }
    std::optional<ClientAPIException::Case> failureCase() const { return clientAPICase(error); }
    // The lower-level cause of a failure (the error itself when it is not a ClientAPIException).
    ErrorPtr cause() const {
        if (auto e = std::dynamic_pointer_cast<const ClientAPIException>(error)) return e->cause();
        return error;
    }
};

// Records what the sessions it watches send and receive, in order.
class EventLog final : public HttpEventMonitor {
  public:
    struct Event {
        bool send;  // false: an answer arrived
        std::uint64_t task;
        std::string path;
        int retryCount;
        std::optional<int> status;
        std::string authorization;
    };
    void requestWillSend(const HttpTask& task, const URLRequest& request) override {
        auto it = request.headers.find("Authorization");
        // A first send has retry count 0 and a resend 1. A missing Authorization header is logged
        // as an empty text.
        events.push_back({true, task.identifier(), request.url.path().toStdString(), task.retryCount(),
                          std::nullopt, it == request.headers.end() ? "" : it->second});
    }
    void requestDidReceive(const HttpTask& task, const DataResponse& response) override {
        events.push_back({false, task.identifier(), task.urlRequest()->url.path().toStdString(),
                          task.retryCount(), response.statusCode, ""});
    }
    std::size_t received() const {
        std::size_t n = 0;
        for (const auto& e : events) n += e.send ? 0 : 1;
        return n;
    }
    std::vector<Event> events;
};

// The word "token" takes the place of the user name and the token that of the password: access-2
// becomes "Basic dG9rZW46YWNjZXNzLTI=".
inline std::string basic(const std::string& token) {
    return "Basic " + QByteArray::fromStdString("token:" + token).toBase64().toStdString();
}

class WireTest : public ::testing::Test {
  protected:
    void SetUp() override {
        configuration = std::make_shared<Configuration>(backend.url("/auth/v1"), backend.url("/v1"),
                                                        std::nullopt, std::nullopt);
        configuration->caCertificatesFile = backend.caCertificateFile().string();
        configuration->scheduler = &scheduler;
        configuration->preferredLanguages = std::vector<std::string>{"en-US"};
        // Tests compare against these starting values, so changing them here changes what a
        // renewal is expected to send.
        storage = std::make_shared<BackendClientKit::testing::MemoryTokensStorage>(
            Tokens(7, "access-1", "renew-1"));
    }
    void TearDown() override {
        backend.releaseHeld();
        // Nothing may stay parked for the next test: the queue is the process's.
        EXPECT_EQ(UnauthorizedRequestsQueue::shared().parkedCount(), 0u);
        EXPECT_FALSE(UnauthorizedRequestsQueue::shared().isRefreshing());
    }

    template <template <typename> class M>
    std::shared_ptr<M<Tokens>> manager(std::optional<Extensions> extensions = std::nullopt) {
        return std::make_shared<M<Tokens>>(configuration, storage, nullptr, nullptr, std::move(extensions));
    }

    template <typename U>
    bool wait(const Outcome<U>& outcome) {
        // The result is false when the wait ends without a callback, so callers assert it before
        // they look at the outcome.
        return platform::testing::waitUntil([&] { return outcome.done(); });
    }

  public:  // for table cases that drive the fixture
    FakeBackend backend;
    // The configuration holds a plain pointer to this scheduler. Being declared earlier, the
    // scheduler is destroyed after the fixture has dropped its configuration.
    platform::testing::ManualScheduler scheduler;
    std::shared_ptr<Configuration> configuration;
    std::shared_ptr<BackendClientKit::testing::MemoryTokensStorage> storage;
};

}  // namespace wiretest
