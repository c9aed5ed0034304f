#pragma once

// The sign-in and the user session over real peers: the loopback fake backend, a database and the
// settings in a throwaway home, the token and VPN-login items in a private Secret Service (the
// binary runs under tests/support/keyring/run_with_keyring.sh), and the injected clock for polls
// and analytics events.

#include <regex>
#include <set>
#include <tuple>

#include "../session/SessionFixture.h"
#include "../session/TwoFactorDoubles.h"
#include "../storage/StorageTestSupport.h"
#include "../support/AppTestDoubles.h"
#include "2FA/Auth2FAFlow.h"
#include "Core/AppSettings.h"
#include "Core/DataUpdateManagers/UserSessionManager.h"
#include "Core/NotificationNames.h"
#include "DB/LocalDatabase.h"
#include "DB/Storages/TokensStorage.h"
#include "DB/Storages/UserServicesCredentialsStorage.h"
#include "DB/Storages/UsersStorage.h"
#include "Shared/API/Authenticator.h"
#include "Shared/API/AuthenticatorPoller.h"
#include "Shared/API/OrganizationManager.h"
#include "Shared/API/TwoFactorService.h"
#include "Shared/API/WebAuthUIPresenter.h"
#include "Telemetra/Telemetra.h"
#include "keychain/SecretServiceKeychain.h"
#include "workspace/testing/RecordingWorkspace.h"

namespace orbis::testing {

// ec, ea, el ("<absent>" when the event has no label).
using Event = std::tuple<std::string, std::string, std::string>;
using Events = std::multiset<Event>;

inline const std::string kAuth = "/prod-auth/v1";
inline const std::string kApi = "/prod-api/v1";
inline const std::string kEventsPath = "/prod-analytics/v1/events";

// The VPN layer as the session sees it: a status the test sets.
struct SettableConnectionHelper final : ConnectionHelperProtocol {
    VPNStatus status() const override { return current; }
    void connect(std::shared_ptr<BackendClientKit::ServerBundle>, bool) override {}
    void reconnectIfDisconnectionIsUnexpected(std::shared_ptr<BackendClientKit::ServerBundle>) override {}
    void disconnect() override { ++disconnects; }
    VPNStatus current = VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt);
    int disconnects = 0;
};

// A keychain passed through to another, counting the item reads that reach it and failing the
// calls whose kind ("string", "set", "remove", "attributes") is in `failing`, as a keyring that is
// locked or not up yet fails them.
struct SwitchableKeychain final : platform::keychain::Keychain {
    explicit SwitchableKeychain(std::shared_ptr<platform::keychain::Keychain> inner) : inner(std::move(inner)) {}
    const std::string& service() const override { return inner->service(); }
    std::optional<std::string> string(const std::string& key) override {
        ++reads;
        check("string");
        return inner->string(key);
    }
    void set(const std::string& value, const std::string& key) override {
        check("set");
        inner->set(value, key);
    }
    void remove(const std::string& key) override {
        check("remove");
        inner->remove(key);
    }
    std::optional<platform::keychain::ItemAttributes> attributes(const std::string& key) override {
        check("attributes");
        return inner->attributes(key);
    }
    void check(const char* kind) const {
        if (failing.count(kind)) throw platform::keychain::KeychainFailure(std::string("keyring locked: ") + kind);
    }
    std::shared_ptr<platform::keychain::Keychain> inner;
    std::set<std::string> failing;
    int reads = 0;
};

// The keychain token store, calling `afterWrite` after each change (to see the order of a log-out).
struct ObservedTokensStorage final : TokensStorable {
    explicit ObservedTokensStorage(TokensStorable& inner) : inner(inner) {}
    std::shared_ptr<BackendClientKit::Tokens> tokens() const override { return inner.tokens(); }
    State state() const override { return inner.state(); }
    void setTokens(const std::shared_ptr<BackendClientKit::Tokens>& tokens) override { storeTokens(tokens); }
    bool storeTokens(const std::shared_ptr<BackendClientKit::Tokens>& tokens) override {
        const bool stored = inner.storeTokens(tokens);
        if (afterWrite) afterWrite();
        return stored;
    }
    TokensStorable& inner;
    std::function<void()> afterWrite;
};

// The database, calling `afterWrite` after each write transaction.
struct ObservedDatabase final : Database {
    explicit ObservedDatabase(Database& inner) : inner(inner) {}
    bool save(const WriteBlock& block) override {
        const bool ok = inner.save(block);
        if (afterWrite) afterWrite();
        return ok;
    }
    bool read(const ReadBlock& block) const override { return inner.read(block); }
    std::uint64_t freshStarts() const override { return inner.freshStarts(); }
    Database& inner;
    std::function<void()> afterWrite;
};

class SignInTest : public ::testing::Test {
  protected:
    SignInTest() {
        hosts = std::make_shared<const BackendHosts>(hostsOf(backend));
        configuration = APIFactory::makeConfiguration(*hosts);
        configuration->preferredLanguages = std::vector<std::string>{"en-US"};
        tokensKeychain->remove(TokensStorage::kAccessTokenKey);
        tokensKeychain->remove(TokensStorage::kRefreshTokenKey);
        auto retry = std::make_shared<BackendClientKit::DefaultRequestRetryExtension>();
        retry->random = [] { return 0u; };
        api = std::make_unique<API>(std::make_shared<B2BTokensStorageExtension>(tokensStorage, center),
                                    std::make_shared<B2BTokensRefreshExtension>(configuration),
                                    std::make_shared<ExceptionMapper>(), retry,
                                    std::make_shared<B2BUserAgentExtension>(), configuration,
                                    std::make_shared<MemoryEnvironmentStorable>(), hosts);
        organizations = std::make_unique<OrganizationManager>(*api, settings);
        telemetra = std::make_shared<Telemetra>(*api, std::make_shared<FixedTelemetraDevice>(), scheduler);
        backend.setHandler("POST", kEventsPath, [](const RecordedRequest&) { return Answer::json("{}"); });
    }
    ~SignInTest() override {
        backend.releaseHeld();
        authenticator.reset();
        poller.reset();
        session.reset();
        api.reset();
    }

    // The session manager, made when the test asks (its constructor acts on what is stored).
    UserSessionManager& makeSession() {
        session = std::make_unique<UserSessionManager>(
            *api, connectionHelper, *organizations, settings, observedDatabase, users, observedTokens,
            credentials,
            [this] {
                return std::make_shared<Telemetra>(*api, std::make_shared<FixedTelemetraDevice>(), scheduler);
            },
            center, scheduler);
        return *session;
    }

    // An authenticator with the real two-factor service over the recording screens.
    Authenticator& makeAuthenticator() {
        if (!session) makeSession();
        poller = std::make_shared<AuthenticatorPoller>(*api, scheduler);
        presenter = std::make_shared<RecordingPresenter>();
        authFlow = std::make_shared<Auth2FAFlow>(*api, telemetra, presenter);
        setupFlow = std::make_shared<RecordingSetupFlow>(telemetra);
        authenticator = std::make_shared<Authenticator>(
            *organizations, *api, *session, std::make_shared<WebAuthUIPresenter>(workspace), poller,
            std::make_shared<TwoFactorService>(*api, authFlow, setupFlow));
        return *authenticator;
    }

    void storeOrganization(const std::string& id = "acme") {
        defaults.set(AppSettings::Key::organizationId, id);
    }

    // Answers for the two requests of a session completion.
    void scriptMember(const std::string& identifier = "u-1") {
        backend.enqueue("GET", kApi + "/users/current",
                        Answer::json(R"({"identifier":")" + identifier +
                                     R"(","name":"Ada","email":"ada@example.org","countryCode":"GB"})"));
        backend.enqueue("GET", kApi + "/users/current/services/credentials",
                        Answer::json(R"({"id":7,"username":"vpn-ada","password":"vpn-pw"})"));
    }

    std::optional<std::string> keychainItem(const char* key) { return tokensKeychain->string(key); }

    // Lets the analytics events raised so far go out (each waits 2.5 s on the clock) and returns
    // those that reached the analytics host since the last call.
    Events flushEvents() {
        std::size_t raised = 0;
        for (auto delay : scheduler.pendingDelays()) {
            if (delay <= Telemetra::kSendDelay) ++raised;
        }
        const std::size_t before = seenEvents_;
        scheduler.advance(Telemetra::kSendDelay);
        EXPECT_TRUE(platform::testing::waitUntil(
            [&] { return backend.requests("POST", kEventsPath).size() >= before + raised; }));
        auto requests = backend.requests("POST", kEventsPath);
        seenEvents_ = requests.size();
        Events events;
        for (std::size_t i = before; i < requests.size(); ++i) {
            auto fields = requests[i].formFields();
            auto el = fields.find("el");
            events.insert({fields.find("ec")->second, fields.find("ea")->second,
                           el == fields.end() ? "<absent>" : el->second});
        }
        return events;
    }

    // Counts posts of a notification name on the test's centre.
    struct Counter {
        Counter(platform::NotificationCenter& center, const char* name)
            : observation(platform::observe(center, name, nullptr, [this](const platform::Notification& n) {
                  ++count;
                  last = n;
              })) {}
        int count = 0;
        platform::Notification last;
        platform::Observation observation;
    };

    LogWatch log;
    platform::testing::TemporaryHome home;
    FakeBackend backend;
    platform::testing::ManualScheduler scheduler;
    platform::NotificationCenter center;
    platform::UserDefaults defaults{home.path() / "defaults.json"};
    AppSettings settings{defaults, center};
    LocalDatabase database;
    ObservedDatabase observedDatabase{database};
    UsersStorage users{database};
    std::shared_ptr<platform::keychain::Keychain> tokensKeychain =
        std::make_shared<platform::keychain::SecretServiceKeychain>("com.talvion.macos.orbis.tokens");
    // What the application's stores use: the same items, reads counted, failures on demand.
    std::shared_ptr<SwitchableKeychain> tokensItems = std::make_shared<SwitchableKeychain>(tokensKeychain);
    std::shared_ptr<TokensStorage> tokensStorage = std::make_shared<TokensStorage>(tokensItems);
    ObservedTokensStorage observedTokens{*tokensStorage};
    std::shared_ptr<platform::keychain::Keychain> credentialsKeychain =
        std::make_shared<platform::keychain::SecretServiceKeychain>("com.talvion.macos.orbis.credentials");
    std::shared_ptr<SwitchableKeychain> credentialsItems = std::make_shared<SwitchableKeychain>(credentialsKeychain);
    UserServicesCredentialsStorage credentials{observedDatabase, credentialsItems};
    SettableConnectionHelper connectionHelper;
    platform::workspace::testing::RecordingWorkspace workspace;

    std::shared_ptr<const BackendHosts> hosts;
    std::shared_ptr<BackendClientKit::Configuration> configuration;
    std::unique_ptr<API> api;
    std::unique_ptr<OrganizationManager> organizations;
    std::shared_ptr<Telemetra> telemetra;
    std::unique_ptr<UserSessionManager> session;
    std::shared_ptr<AuthenticatorPoller> poller;
    std::shared_ptr<RecordingPresenter> presenter;
    std::shared_ptr<Auth2FAFlow> authFlow;
    std::shared_ptr<RecordingSetupFlow> setupFlow;
    std::shared_ptr<Authenticator> authenticator;

  private:
    std::size_t seenEvents_ = 0;
};

template <typename E>
std::optional<typename E::Case> errorCase(const ErrorPtr& error) {
    auto e = std::dynamic_pointer_cast<const E>(error);
    return e ? std::optional(e->kind()) : std::nullopt;
}

}  // namespace orbis::testing
