// Environments: the stored choice at start, the switch that moves every host together, tokens that
// never cross to another environment's hosts, and the host configuration itself.
#include <cstdlib>
#include <fstream>

#include "Core/NotificationNames.h"
#include "SessionFixture.h"
#include "Shared/API/ActivityLoggingEndpoint.h"
#include "Shared/API/B2BEndpoint.h"
#include "Shared/API/TwoFactorEndpoint.h"
#include "fakebackend/TestPki.h"
#include "notification/NotificationCenter.h"

namespace orbis::testing {
namespace {

using BackendClientKit::Bytes;
using BackendClientKit::ServerProtocol;

// Sends one request through each manager listed in probes() and reads from the recorded path which
// environment and host it reached. The tests of switching and of the stored choice compare that
// list with expectedHosts(), which walks the same probes in the same order. The BackendHosts tests
// need no API: they write a settings file to a temporary directory, load it together with a map of
// variables, and check the resulting addresses or file paths and the problems reported. The last
// test drives the token store over an in-memory keychain.
struct HostProbe {
    const char* name;
    const char* host;  // "auth", "api" or "analytics"
    // The second parameter serves the IP-insights probe alone; that manager is made by APIFactory
    // and handed in, while the other probes start from the API.
    std::function<Promise<ResponsePtr<Bytes>>(API&, BackendClientKit::IPManager<Tokens>&)> perform;
};

// A manager added here is covered by the switch test and the stored-environment test at once,
// since both the requests and the expected hosts are derived from this list.
std::vector<HostProbe> probes() {
    return {
        {"B2BManager", "api",
         [](API& a, auto&) {
             return performWholeAnswer<Bytes>(*a.b2bManager, B2BEndpoint::organizationSettings());
         }},
        {"B2BAuthManager", "auth",
         [](API& a, auto&) {
             return performWholeAnswer<Bytes>(*a.b2bAuthManager, B2BEndpoint::authenticationMethods("o"));
         }},
        {"TwoFactorAuthAPIManager", "auth",
         [](API& a, auto&) {
             return performWholeAnswer<Bytes>(*a.twoFactorAuthManager, TwoFactorEndpoint::sendSMS("t"));
         }},
        {"TwoFactorAPIManager", "api",
         [](API& a, auto&) {
             return performWholeAnswer<Bytes>(*a.twoFactorAPIManager, TwoFactorEndpoint::userMethods());
         }},
        {"ActivityLoggingAPIManager", "api",
         [](API& a, auto&) {
             return performWholeAnswer<Bytes>(
                 *a.activityLoggingAPIManager,
                 ActivityLoggingEndpoint::logConnection("s", "p", ServerProtocol::udp));
         }},
        {"TelemetraManager", "analytics",
         [](API& a, auto&) {
             return a.sendTelemetra(BackendClientKit::Json{{"t", "event"}});
         }},
        {"facade usersManager", "api",
         [](API& a, auto&) {
             // This manager reports through callbacks, so the call is wrapped in a Promise to look
             // like the other probes. The resolver is copied into both callbacks because they may
             // run after this lambda has returned.
             return Promise<ResponsePtr<Bytes>>([&](Resolver<ResponsePtr<Bytes>> r) {
                 a.clientAPI->usersManager->getCurrentUser<Bytes>([r](auto resp) { r.fulfill(resp); },
                                                                  [r](auto, auto e) { r.reject(e); });
             });
         }},
        {"IP-insights manager", "api",
         [](API&, BackendClientKit::IPManager<Tokens>& ip) {
             // Wrapped in the same way. The manager comes from the caller, so one built before a
             // switch can be probed after it.
             return Promise<ResponsePtr<Bytes>>([&](Resolver<ResponsePtr<Bytes>> r) {
                 ip.getIPInsights<Bytes>(
                     std::nullopt, [r](auto resp) { r.fulfill(resp); }, [r](auto, auto e) { r.reject(e); });
             });
         }},
    };
}

// Runs every probe and returns the host prefix each request reached ("/prod-api", ...) and whether
// it carried an Authorization header.
std::vector<std::pair<std::string, bool>> probeHosts(FakeBackend& backend, API& api,
                                                     BackendClientKit::IPManager<Tokens>& ip) {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& probe : probes()) {
        SCOPED_TRACE(probe.name);
        // Leaves only this probe's request on record, so front() below cannot belong to the probe
        // before it.
        backend.reset();
        auto promise = probe.perform(api, ip);
        // The outcome of the promise is not looked at: no answer is set up here, and only the
        // request that was sent matters.
        EXPECT_TRUE(settle(promise));
        const auto sent = backend.requests();
        // An ASSERT cannot be used in a function that returns a value. A probe that sent nothing
        // is skipped instead, which leaves the list one short and fails the caller's comparison as
        // well.
        EXPECT_EQ(sent.size(), 1u);
        if (sent.empty()) continue;
        const auto& path = sent.front().path;
        // Cuts the path before "/v1/": "/prod-api/v1/settings" gives "/prod-api". A path without
        // that part is kept whole and so matches no expected host.
        out.emplace_back(path.substr(0, path.find("/v1/")), sent.front().header("Authorization").has_value());
    }
    return out;
}

// For "prod" and a probe on "auth" the entry is "/prod-auth". Hosts repeat, one entry for each
// probe, because the comparison goes by position.
std::vector<std::string> expectedHosts(const std::string& environment) {
    std::vector<std::string> out;
    for (const auto& probe : probes()) out.push_back("/" + environment + "-" + probe.host);
    return out;
}

// Drops the Authorization flag so that the result has the same type as expectedHosts().
std::vector<std::string> hostsOnly(const std::vector<std::pair<std::string, bool>>& probed) {
    std::vector<std::string> out;
    for (const auto& p : probed) out.push_back(p.first);
    return out;
}

TEST_F(SessionTest, TheSwitchMovesEveryHostAndTokensNeverCrossEnvironments) {
    auto ipBefore = APIFactory::makeIPInsightsManager(*api);  // built before the switch: follows it
    // Taken while the production tokens are stored, so that the later absence of Authorization can
    // be put down to the switch.
    auto prod = probeHosts(backend, *api, *ipBefore);
    EXPECT_EQ(hostsOnly(prod), expectedHosts("prod"));
    // While signed in, each host but the analytics one must receive credentials.
    for (std::size_t i = 0; i < prod.size(); ++i)
        EXPECT_EQ(prod[i].second, prod[i].first != "/prod-analytics") << i;

    api->setEnvironment(Environment::test);
    EXPECT_EQ(api->environment(), Environment::test);
    // The production tokens are gone, and the session is told so.
    EXPECT_FALSE(storage->tokens());
    // The count is checked again at the end of the test, where it must still be 1.
    EXPECT_EQ(storage->deleteCount, 1);
    auto test = probeHosts(backend, *api, *ipBefore);
    EXPECT_EQ(hostsOnly(test), expectedHosts("test"));
    // With the tokens deleted, no request may carry credentials, whichever host it goes to.
    for (const auto& [host, authorized] : test) EXPECT_FALSE(authorized) << host;
    // A manager made after the switch must land on the same hosts as the one made before it.
    auto ipAfter = APIFactory::makeIPInsightsManager(*api);
    EXPECT_EQ(hostsOnly(probeHosts(backend, *api, *ipAfter)), expectedHosts("test"));

    // Signed in on test, the renewal goes to the test API host and nowhere else.
    storage->setTokens(Tokens(std::nullopt, "test-access", "test-renew"));
    // The probes leave requests on record, and the checks below look at all that is recorded.
    backend.reset();
    // The first settings request is refused and the second accepted, so the call can only succeed
    // by way of a renewal.
    backend.enqueue("GET", "/test-api/v1/settings", Answer::error(401, 301001));
    backend.enqueue("GET", "/test-api/v1/settings", Answer::json("[]"));
    backend.enqueue("POST", "/test-api/v1/tokens/renew",
                    Answer::json(R"({"token":"t2","renew_token":"r2"})"));
    auto renewed = performWholeAnswer<Bytes>(*api->b2bManager, B2BEndpoint::organizationSettings());
    ASSERT_TRUE(settle(renewed));
    EXPECT_TRUE(renewed.isFulfilled());
    ASSERT_EQ(backend.requests("POST", "/test-api/v1/tokens/renew").size(), 1u);
    // Covers the refused request, the renewal and the resend alike: each path must begin with
    // "/test-".
    for (const auto& r : backend.requests()) EXPECT_EQ(r.path.rfind("/test-", 0), 0u) << r.path;

    // Setting the environment in force again keeps the tokens.
    api->setEnvironment(Environment::test);
    EXPECT_TRUE(storage->tokens());
    // Still the single deletion of the real switch, so choosing the same environment again did not
    // delete and restore the pair.
    EXPECT_EQ(storage->deleteCount, 1);
}

TEST_F(SessionTest, TheStoredEnvironmentIsInForceFromTheStart) {
    struct Case {
        std::optional<std::string> stored;
        const char* environment;
    };
    // No stored choice and a name that is not known, here "staging", both fall back to production.
    for (const Case& c :
         {Case{std::nullopt, "prod"}, Case{"test", "test"}, Case{"prod", "prod"}, Case{"staging", "prod"}}) {
        SCOPED_TRACE(c.stored.value_or("<none>"));
        // Replaces the fixture's API with one that starts from this stored value; the IP-insights
        // manager must be made afterwards, as it is built from that API.
        makeAPI(c.stored);
        auto ip = APIFactory::makeIPInsightsManager(*api);
        EXPECT_EQ(hostsOnly(probeHosts(backend, *api, *ip)), expectedHosts(c.environment));
        EXPECT_TRUE(storage->tokens());  // nothing was switched: the stored tokens are this environment's
    }
}

TEST(BackendHostsTest, SettingsFileAndEnvironmentOverrideTheBuiltInHosts) {
    fakebackend::TemporaryDirectory dir;
    const auto file = dir.path() / "backend.json";
    // The stream is a temporary that closes at the end of the statement, so the text is complete
    // on disk before load() reads it.
    std::ofstream(file)
        << R"({"prod": {"auth": "https://auth.example.test:8443/", "api": "http://plain.example.test"},
                              "test": {"analytics": "https://t.example.test/base", "bogus": "https://x.test"},
                              "caCertificatesFile": "/etc/orbis/ca.pem", "extra": 1})";
    // The variables are passed in as a map, so the test sets none in its own process.
    auto hosts = BackendHosts::load(file, {{"ORBIS_TEST_API_HOST", "https://127.0.0.1:9443/api"},
                                           {"ORBIS_PROD_ANALYTICS_HOST", "https://user:pw@evil.test"},
                                           {"ORBIS_BACKEND_CA_FILE", "/tmp/override-ca.pem"}});
    const auto builtIn = BackendHosts::builtIn();
    // The port is kept, and the closing slash is dropped before "/v1" is added, which avoids a
    // double slash.
    EXPECT_EQ(hosts.authBaseUrl(Environment::prod), "https://auth.example.test:8443/v1");
    EXPECT_EQ(hosts.apiBaseUrl(Environment::prod), builtIn.apiBaseUrl(Environment::prod));  // http refused
    EXPECT_EQ(hosts.analyticsBaseUrl(Environment::prod),
              builtIn.analyticsBaseUrl(Environment::prod));  // user info refused
    // A path in the configured address survives: "/base" becomes "/base/v1".
    EXPECT_EQ(hosts.analyticsBaseUrl(Environment::test), "https://t.example.test/base/v1");
    EXPECT_EQ(hosts.apiBaseUrl(Environment::test), "https://127.0.0.1:9443/api/v1");
    // The unknown key "bogus" sits beside this environment's settings and must not disturb them.
    EXPECT_EQ(hosts.authBaseUrl(Environment::test), builtIn.authBaseUrl(Environment::test));
    // The file names a certificate too, but the variable takes precedence.
    EXPECT_EQ(hosts.caCertificatesFile(), "/tmp/override-ca.pem");
    EXPECT_EQ(hosts.problems().size(), 4u);  // http, user info, "test.bogus", "extra"

    // Opening the file again empties it first, so nothing of the earlier settings remains.
    std::ofstream(file) << "not json";
    auto broken = BackendHosts::load(file, {});
    // A file that cannot be parsed counts as one problem and leaves the built-in hosts in force.
    EXPECT_EQ(broken.hosts(Environment::prod), builtIn.hosts(Environment::prod));
    EXPECT_EQ(broken.problems().size(), 1u);
    // A file that does not exist is a normal case and reports nothing.
    EXPECT_TRUE(BackendHosts::load(dir.path() / "missing.json", {}).problems().empty());

    // In turn: another scheme, no host name, a query, a fragment, and no scheme at all.
    for (const char* bad : {"ftp://x.test", "https://", "https://x.test?q=1", "https://x.test#f", "x.test"}) {
        EXPECT_FALSE(BackendHosts::validatedHost(bad)) << bad;
    }
    // An accepted address comes back in its normal form, without the closing slash.
    EXPECT_EQ(BackendHosts::validatedHost("https://x.test/"), "https://x.test");
}

TEST(BackendHostsTest, TheVpnTrustFilesComeFromTheSettingsFileAndTheEnvironment) {
    fakebackend::TemporaryDirectory dir;
    const auto file = dir.path() / "backend.json";
    EXPECT_EQ(BackendHosts::load(file, {}).openVPNCaFile(), std::nullopt);  // none: the built-in ones
    std::ofstream(file) << R"({"openvpnCaFile": "/demo/openvpn-ca.pem", "openvpnTlsAuthKeyFile": "/demo/ta.key",
                               "ikev2RootCaFile": 42, "mqttCertificateFile": ""})";
    auto hosts = BackendHosts::load(file, {{"ORBIS_OPENVPN_TLS_AUTH_KEY_FILE", "/env/ta.key"},
                                           {"ORBIS_IKEV2_CA_FILE", "/env/ikev2-ca.pem"},
                                           {"ORBIS_OPENVPN_CA_FILE", ""}});
    EXPECT_EQ(hosts.openVPNCaFile(), "/demo/openvpn-ca.pem");  // an empty variable changes nothing
    EXPECT_EQ(hosts.openVPNTlsAuthKeyFile(), "/env/ta.key");   // the environment wins
    // The file gives a number for this path, which is refused, and the variable still supplies a
    // usable one.
    EXPECT_EQ(hosts.ikev2RootCaFile(), "/env/ikev2-ca.pem");
    EXPECT_EQ(hosts.mqttCertificateFile(), std::nullopt);
    // A number and an empty path are refused, each with its line.
    ASSERT_EQ(hosts.problems().size(), 2u);
    EXPECT_NE(hosts.problems()[0].find("must be a file path"), std::string::npos);
}

TEST(BackendHostsTest, ControlPanelAddressesFollowTheHostsRules) {
    fakebackend::TemporaryDirectory dir;
    const auto file = dir.path() / "backend.json";
    // The raw string needs its own delimiter: the script address ends in a parenthesis followed by
    // a quote, which would close a plain raw string early.
    std::ofstream(file) << R"json({"prod": {"controlPanel": "https://panel.example.test/orbis/"},
                                  "test": {"controlPanel": "javascript:alert(1)"}})json";
    const auto builtIn = BackendHosts::builtIn();
    // The built-in addresses must pass the same rule as configured ones, because they are what
    // remains when a setting is refused.
    EXPECT_TRUE(BackendHosts::validatedHost(builtIn.hosts(Environment::prod).controlPanel));
    EXPECT_TRUE(BackendHosts::validatedHost(builtIn.hosts(Environment::test).controlPanel));
    EXPECT_NE(builtIn.hosts(Environment::prod).controlPanel, builtIn.hosts(Environment::test).controlPanel);

    // For the test environment both the file and the variable are refused, which leaves the
    // built-in address.
    auto hosts = BackendHosts::load(file, {{"ORBIS_TEST_CONTROL_PANEL_HOST", "http://panel.example.test"}});
    // Only the closing slash goes; unlike the base URLs of the other hosts, this address gets no
    // "/v1".
    EXPECT_EQ(hosts.hosts(Environment::prod).controlPanel, "https://panel.example.test/orbis");
    EXPECT_EQ(hosts.hosts(Environment::test).controlPanel, builtIn.hosts(Environment::test).controlPanel);
    EXPECT_EQ(hosts.problems().size(), 2u);  // a script address, plain http

    // The same file is loaded again: a valid variable wins although the file's own entry is
    // refused.
    hosts = BackendHosts::load(file, {{"ORBIS_TEST_CONTROL_PANEL_HOST", "https://panel-test.example.test"}});
    EXPECT_EQ(hosts.hosts(Environment::test).controlPanel, "https://panel-test.example.test");
}

// There is one support address for both environments, so it stands at the top level of the file
// and support() takes no environment.
TEST(BackendHostsTest, TheSupportAddressFollowsTheHostsRules) {
    fakebackend::TemporaryDirectory dir;
    const auto file = dir.path() / "backend.json";
    EXPECT_TRUE(BackendHosts::validatedHost(BackendHosts::builtIn().support()));

    std::ofstream(file) << R"json({"support": "https://help.example.test/desk/"})json";
    EXPECT_EQ(BackendHosts::load(file, {}).support(), "https://help.example.test/desk");
    // The environment wins over the file; an address that is not https leaves the one below it.
    EXPECT_EQ(BackendHosts::load(file, {{"ORBIS_SUPPORT_HOST", "https://env.example.test"}}).support(),
              "https://env.example.test");
    auto hosts = BackendHosts::load(file, {{"ORBIS_SUPPORT_HOST", "javascript:alert(1)"}});
    // A refused variable falls back one step, to the file's address, and not straight to the
    // built-in one.
    EXPECT_EQ(hosts.support(), "https://help.example.test/desk");
    EXPECT_EQ(hosts.problems().size(), 1u);

    std::ofstream(file, std::ios::trunc) << R"json({"support": "http://help.example.test"})json";
    hosts = BackendHosts::load(file, {});
    // With no variable and the file's plain http address refused, only the built-in address is
    // left.
    EXPECT_EQ(hosts.support(), BackendHosts::builtIn().support());
    EXPECT_EQ(hosts.problems().size(), 1u);
}

}  // namespace
}  // namespace orbis::testing

namespace orbis::testing {
namespace {

// Holds the pair in memory where the application uses the keychain. A null pointer stands for no
// tokens. The test keeps its own pointer to the object and can therefore see what the storage
// wrote.
struct MemoryTokens final : TokensStorable {
    std::shared_ptr<Tokens> stored;
    std::shared_ptr<Tokens> tokens() const override { return stored; }
    void setTokens(const std::shared_ptr<Tokens>& t) override { stored = t; }
};

// The application's token store: the keychain pair through the library's interface; a refused
// renewal only tells the session, which signs the member out.
TEST(B2BTokensStorageTest, ReadsWritesAndReportsExpiry) {
    auto keychain = std::make_shared<MemoryTokens>();
    B2BTokensStorageExtension storage(keychain);
    EXPECT_FALSE(storage.tokens());
    EXPECT_FALSE(storage.token());
    storage.setTokens(Tokens(std::nullopt, "a", "r"));
    EXPECT_EQ(storage.token(), "a");
    // Read from the keychain object itself, which shows that the storage writes through to it.
    EXPECT_EQ(keychain->stored->refreshToken, "r");

    // Declared before the observation so that it is destroyed after it, because the callback holds
    // a reference to this counter.
    int posts = 0;
    auto observation = platform::observe(platform::NotificationCenter::defaultCenter(),
                                         NotificationName::refreshTokensDidExpireNotificationKey, nullptr,
                                         [&](const platform::Notification&) { ++posts; });
    storage.deleteTokens();
    // Checked straight after the call, so the notification must be delivered before deleteTokens()
    // returns.
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(storage.tokens());  // removed by the sign-out that follows
    // This is what clears the pair: setting no value stores a null pointer, whereas deleteTokens()
    // only posts the notification.
    storage.setTokens(std::nullopt);
    EXPECT_FALSE(keychain->stored);
}

}  // namespace
}  // namespace orbis::testing
