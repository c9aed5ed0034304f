/*
 * Builds a complete API around one local backend, so a test can enqueue answers, send requests and
 * inspect what came back. SetUp() makes the hosts, the configuration, a token store and an
 * environment store, in that order, and hands them to the API; the same configuration also goes to
 * the token refresh. A test then waits with settle(), which returns once a promise is no longer
 * pending. Calling makeAPI() again replaces all of these but keeps the backend and its queued
 * answers.
 */
#pragma once

// The application's API against the loopback fake backend: each of the six hosts of the two
// environments is a path prefix of the one backend ("/prod-auth", "/test-api", ...).

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "../storage/StorageTestSupport.h"
#include "BackendClientKit/DefaultRequestRetryExtension.h"
#include "BackendClientKitTesting/MemoryTokensStorage.h"
#include "Shared/API/API.h"
#include "Shared/API/APIFactory.h"
#include "Shared/API/B2BExtensions.h"
#include "Shared/API/ExceptionMapper.h"
#include "Shared/API/RequestOperations.h"
#include "fakebackend/FakeBackend.h"
#include "testing/ManualScheduler.h"
#include "testing/TestSupport.h"

namespace orbis::testing {

using fakebackend::Answer;
using fakebackend::FakeBackend;
using fakebackend::RecordedRequest;

// Keeps the raw text instead of the parsed value, so a test can start from a stored text that
// names no environment.
class MemoryEnvironmentStorable final : public EnvironmentStorable {
  public:
    explicit MemoryEnvironmentStorable(std::optional<std::string> raw = std::nullopt) : raw(std::move(raw)) {}
    std::optional<Environment> environment() const override {
        // Nothing stored means prod, whereas stored text goes through the parser, whose result may
        // be empty.
        if (!raw) return Environment::prod;
        return environmentFromRawValue(*raw);
    }
    void setEnvironment(std::optional<Environment> e) override {
        // Setting no environment stores the text for prod and does not clear the entry.
        raw = std::string(rawValue(e.value_or(Environment::prod)));
    }
    std::optional<std::string> raw;
};

// The production hosts come first and the test hosts second, each in the order auth, API,
// analytics.
inline BackendHosts hostsOf(const FakeBackend& backend) {
    return BackendHosts({backend.url("/prod-auth"), backend.url("/prod-api"), backend.url("/prod-analytics")},
                        {backend.url("/test-auth"), backend.url("/test-api"), backend.url("/test-analytics")},
                        backend.caCertificateFile().string());
}

// Waits for a promise to settle (its continuations run on the main queue).
template <typename T>
bool settle(const Promise<T>& promise) {
    // Also true for a rejected promise, so callers still have to check the outcome.
    return platform::testing::waitUntil([&] { return !promise.isPending(); });
}

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override { makeAPI(std::nullopt); }
    // Lets go of answers a test left held, so that no request is still waiting on them while the
    // members are destroyed.
    void TearDown() override { backend.releaseHeld(); }

    void makeAPI(std::optional<std::string> storedEnvironment) {
        hosts = std::make_shared<const BackendHosts>(hostsOf(backend));
        configuration = APIFactory::makeConfiguration(*hosts);
        // Fixed so that results do not depend on the language settings of the machine.
        configuration->preferredLanguages = std::vector<std::string>{"en-US"};
        configuration->scheduler = httpScheduler;
        // Tests start with an access token and a renewal token already stored.
        storage = std::make_shared<BackendClientKit::testing::MemoryTokensStorage>(
            Tokens(std::nullopt, "access-1", "renew-1"));
        environment = std::make_shared<MemoryEnvironmentStorable>(std::move(storedEnvironment));
        auto retry = std::make_shared<BackendClientKit::DefaultRequestRetryExtension>();
        // A constant in place of the random number makes the retry delays repeatable.
        retry->random = [] { return 0u; };
        api = std::make_unique<API>(storage, std::make_shared<B2BTokensRefreshExtension>(configuration),
                                    std::make_shared<ExceptionMapper>(), retry,
                                    std::make_shared<B2BUserAgentExtension>(), configuration, environment,
                                    hosts);
    }

    // Declared first and therefore destroyed last: the API and its sessions are gone before the
    // backend they talk to.
    FakeBackend backend;
    // The clock of the HTTP sessions (time-outs, retry delays); the system's when none. Set it
    // before makeAPI() runs.
    platform::Scheduler* httpScheduler = nullptr;
    std::shared_ptr<const BackendHosts> hosts;
    std::shared_ptr<BackendClientKit::Configuration> configuration;
    std::shared_ptr<BackendClientKit::testing::MemoryTokensStorage> storage;
    std::shared_ptr<MemoryEnvironmentStorable> environment;
    std::unique_ptr<API> api;
};

}  // namespace orbis::testing
