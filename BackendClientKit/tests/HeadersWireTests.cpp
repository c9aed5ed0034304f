// What goes on the wire: default headers, authorization, endpoints and their parameters.
#include <regex>

#include <QTcpServer>
#include <QTcpSocket>

#include "WireFixture.h"
#include "bundle/Bundle.h"

namespace wiretest {
namespace {

using HeadersWireTest = WireTest;

// One manager serves the whole table, and only the shared configuration and storage change between
// rounds. A manager that kept a copy of the authorization type or of the tokens would therefore
// fail from the second row on.
TEST_F(HeadersWireTest, AuthorizationFormsAndDefaultHeaders) {
    struct Case {
        const char* name;
        AuthorizationType type;
        std::optional<Tokens> tokens;
        std::optional<std::string> expected;
    };
    // The first two rows hold the same tokens and differ only in the authorization type, which
    // picks the form of the header. The last two show that the access token decides whether there
    // is a header at all: a stored renewal token "r" alone is not enough.
    const Case cases[] = {
        {"basic", AuthorizationType::basicAuth, Tokens(1, "access-1", "r"), basic("access-1")},
        {"bearer", AuthorizationType::bearerToken, Tokens(1, "access-1", "r"), "Bearer access-1"},
        {"signed out", AuthorizationType::basicAuth, std::nullopt, std::nullopt},
        {"tokens without access token", AuthorizationType::bearerToken, Tokens(1, std::nullopt, "r"),
         std::nullopt},
    };
    // The handler answers all four rounds, so it is registered once before the loop.
    backend.setHandler("GET", "/v1/users/current",
                       [](const RecordedRequest&) { return Answer::json(R"({"id":1})"); });
    auto users = manager<UsersManager>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configuration->authorizationType = c.type;  // read at every request
        storage->setTokens(c.tokens);
        // A fresh outcome for each round starts its counts at zero, so a success of an earlier row
        // cannot satisfy the checks of this one.
        Outcome<User> outcome;
        users->getCurrentUser<User>(outcome.onSuccess(), outcome.onFailure());
        ASSERT_TRUE(wait(outcome));
        // This has to stop the test on failure, because the next line dereferences the response.
        ASSERT_EQ(outcome.successCount, 1);
        EXPECT_EQ(outcome.response->data->id, 1);
        // The backend keeps the requests of the earlier rounds too, so the one just sent is the
        // last.
        const auto sent = backend.requests().back();
        // Both sides are optionals: an expected std::nullopt matches only a header that is absent,
        // not one sent with an empty value.
        EXPECT_EQ(sent.header("Authorization"), c.expected);
        // Defaults on every request (the empty identity header: see the raw capture below).
        EXPECT_EQ(sent.header("Accept-Encoding"), "gzip;q=1.0, compress;q=0.5");
        EXPECT_EQ(sent.header("Accept-Language"), "en-US;q=1.0");
        // The form content type goes out even on this GET, which has no parameters.
        EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
    }
}

// Everything configurable in the default headers is set before the manager is made, and one value
// is changed afterwards to show which of the two is sent.
TEST_F(HeadersWireTest, IdentityLanguagesAndUserAgent) {
    configuration->xIdentityToken = "identity-42";
    // Nine languages go in, but the expected header lists six: the weight starts at 1.0 and falls
    // by 0.1 for each entry, so "da" ends at 0.5 and "fi", "is" and "pl" are left out.
    configuration->preferredLanguages =
        std::vector<std::string>{"nb-NO", "en-GB", "de", "fr", "sv", "da", "fi", "is", "pl"};
    platform::Bundle bundle({{"CFBundleExecutable", "TalvionOrbis"},
                             {platform::Bundle::kShortVersionKey, "2.3.1"},
                             {platform::Bundle::kIdentifierKey, "com.talvion.macos.orbis"}});
    // The configuration takes the address of a local object, so the bundle must still exist when
    // the user agent is built from it.
    configuration->infoBundle = &bundle;
    backend.setHandler("GET", "/v1/users/current", [](const RecordedRequest&) { return Answer::json("{}"); });
    auto users = manager<UsersManager>();
    // The defaults are fixed when the session is made: later changes do not reach it.
    configuration->xIdentityToken = "changed-later";

    Outcome<User> outcome;
    users->getCurrentUser<User>(outcome.onSuccess(), outcome.onFailure());
    ASSERT_TRUE(wait(outcome));
    const auto sent = backend.requests().back();
    EXPECT_EQ(sent.header("X-Identity"), "identity-42");
    EXPECT_EQ(sent.header("Accept-Language"),
              "nb-NO;q=1.0, en-GB;q=0.9, de;q=0.8, fr;q=0.7, sv;q=0.6, da;q=0.5");
    // No build number in the information: "Unknown" right after "build:".
    const std::regex userAgent(
        R"(TalvionOrbis/2\.3\.1 \(com\.talvion\.macos\.orbis; build:Unknown; Linux \d+\.\d+\.\d+\) QtNetwork/6\.\d+\.\d+)");
    // regex_match has to cover the whole value, so extra text before or after the expected form
    // fails too. The system and Qt versions are matched as digits because they depend on the
    // machine that runs the test.
    EXPECT_TRUE(std::regex_match(sent.header("User-Agent").value_or(""), userAgent))
        << *sent.header("User-Agent");
    // Without any language the result is an empty text, with no weight standing alone.
    EXPECT_EQ(HttpSession::languageHeader({}), "");
}

// cpp-httplib drops empty header values, so the exact request bytes come from a plain loopback
// listener here: the identity header is sent, with an empty value, when none is configured.
TEST_F(HeadersWireTest, UnsetIdentityIsSentAsEmptyHeader) {
    // Listening without a port lets the system pick a free one, which is read back below for the
    // base address.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    QByteArray captured;
    // The listener belongs to the test's own thread, so this slot and the one inside it run only
    // while events are processed, that is during the wait below. Capturing the locals by reference
    // works because they outlive that wait.
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = listener.nextPendingConnection();
        // The socket is also the context object, so the connection ends with it. Its pointer is
        // captured by value, since the local variable is gone when data arrives.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &captured] {
            // A request may arrive in several pieces, so the bytes are collected until the blank
            // line that ends the headers has been seen. Answering on the first piece could miss
            // the header under test.
            captured += socket->readAll();
            if (captured.contains("\r\n\r\n")) {
                // The length of 2 is that of the body "{}"; the two must be changed together.
                socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
                // Qt closes the socket only after the pending bytes are written, so the answer is
                // not cut off.
                socket->disconnectFromHost();
            }
        });
    });
    // This sends the request to the listener in place of the fixture's backend, over plain HTTP
    // because the listener speaks no TLS.
    configuration->baseAPIUrl = "http://127.0.0.1:" + std::to_string(listener.serverPort()) + "/v1";
    auto users = manager<UsersManager>();
    Outcome<User> outcome;
    users->getCurrentUser<User>(outcome.onSuccess(), outcome.onFailure());
    ASSERT_TRUE(wait(outcome));
    EXPECT_EQ(outcome.successCount, 1);
    // Lowering the capture makes the letter case of the name irrelevant. The line break in front
    // ties the match to the start of a header line, and the one right after the space proves that
    // the value is empty.
    EXPECT_TRUE(captured.toLower().contains("\r\nx-identity: \r\n")) << captured.toStdString();
}

// An endpoint whose headers use other letter cases than the request's own.
class LowerCaseHeaderEndpoint final : public EndpointProtocol {
  public:
    std::string path() const override { return "/custom"; }
    // The first entry collides with the default "Content-Type" in all but letter case, while the
    // second has no counterpart and must simply be added.
    std::optional<HeaderMap> headers() const override {
        return HeaderMap{{"content-type", "application/json"}, {"x-extra", "1"}};
    }
    // A boolean and a list of numbers show that the values keep their JSON types, which a form
    // body would turn into text.
    std::optional<Json> parameters() const override { return Json{{"b", true}, {"a", {1, 2}}}; }
    HttpMethod method() const override { return HttpMethod::post; }
    bool requiresJSONEncoding() const override { return true; }
};

// The request is built by hand and given to perform(), so its callbacks are set on the request
// itself and not passed to a manager method.
TEST_F(HeadersWireTest, EndpointHeadersReplaceRequestHeadersWhateverTheirCase) {
    // The path of the endpoint, "/custom", is appended to the base address, hence "/v1/custom"
    // here.
    backend.enqueue("POST", "/v1/custom", Answer::raw("raw bytes, not JSON"));
    auto users = manager<UsersManager>();
    auto request = std::make_shared<Request<Bytes>>(LowerCaseHeaderEndpoint());
    Outcome<Bytes> outcome;
    request->onSuccess = outcome.onSuccess();
    request->onFailure = outcome.onFailure();
    users->perform(request);
    ASSERT_TRUE(wait(outcome));
    ASSERT_EQ(outcome.successCount, 1);
    // A request for Bytes hands over the body as it came; decoding it as JSON would fail on this
    // text.
    EXPECT_EQ(outcome.response->data->toStdString(), "raw bytes, not JSON");
    const auto sent = backend.requests().back();
    // The entries are counted one by one because a lookup by name returns a single value and would
    // not reveal a second content type. Each match adds 1, so a total of 2 would mean that the
    // default was sent beside the endpoint's own.
    int contentTypes = 0;
    for (const auto& [name, value] : sent.headers)
        contentTypes += QByteArray::fromStdString(name).toLower() == "content-type";
    EXPECT_EQ(contentTypes, 1);
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("X-Extra"), "1");
    EXPECT_EQ(Json::parse(sent.body), (Json{{"a", {1, 2}}, {"b", true}}));
}

// The steps share one storage and one backend and depend on their order: each sign-in check relies
// on the tokens left by the step before it. The later parts send the optional parameters once with
// a value and once without.
TEST_F(HeadersWireTest, LibraryEndpointsOnTheWire) {
    configuration->refreshTokenDuration = 3600;
    // The answer names no user, which is why the tokens expected below have an empty user id.
    backend.setHandler("POST", "/auth/v1/tokens", [](const RecordedRequest&) {
        return Answer::json(R"({"token":"t2","renew_token":"r2"})");
    });
    backend.setHandler("GET", "/v1/users/current/insights",
                       [](const RecordedRequest&) { return Answer::json("{}"); });
    backend.setHandler("GET", "/v1/users/current/servers/bundles/recommendations",
                       [](const RecordedRequest&) { return Answer::json("{}"); });
    backend.setHandler("PUT", "/v1/users/current", [](const RecordedRequest&) { return Answer::json("{}"); });
    ClientAPI<Tokens> api(configuration, storage, nullptr, nullptr, std::nullopt);
    // This manager is built directly, beside the facade's own, because the two treat the received
    // tokens differently.
    auto auth = std::make_shared<AuthenticationManager<Tokens>>(configuration, storage, nullptr, nullptr,
                                                                std::nullopt);

    // Sign-in: form body; "renew_expires_at" = now + 3600 s on the 24-hour clock (13:07:09 + 1 h).
    Outcome<Tokens> login;
    // The space and the "&" in the password test the escaping: unescaped, the "&" would end the
    // field after "pa ss" and start another one.
    auth->login<Tokens>("member@example.org", "pa ss&word", login.onSuccess(), login.onFailure());
    ASSERT_TRUE(wait(login));
    ASSERT_EQ(login.successCount, 1);
    EXPECT_EQ(storage->tokens(), Tokens(std::nullopt, "t2", "r2"));  // stored before onSuccess
    auto form = backend.requests("POST", "/auth/v1/tokens").back().formFields();
    // Comparing the complete multimap also rules out additional or repeated fields.
    EXPECT_EQ(form, (std::multimap<std::string, std::string>{{"password", "pa ss&word"},
                                                             {"renew_expires_at", "2024-03-05 14:07:09"},
                                                             {"username", "member@example.org"}}));

    // The facade's authentication manager has no store: its sign-in stores nothing.
    storage->setTokens(Tokens(1, "keep", "keep-r"));
    Outcome<Tokens> facadeLogin;
    api.authenticationManager->login<Tokens>("m", "p", facadeLogin.onSuccess(), facadeLogin.onFailure());
    ASSERT_TRUE(wait(facadeLogin));
    EXPECT_EQ(facadeLogin.successCount, 1);
    EXPECT_EQ(storage->tokens()->token, "keep");

    // An empty successful answer to a sign-in carries no tokens: it fails and the stored pair stays.
    backend.enqueue("POST", "/auth/v1/tokens", Answer::raw("", 200));
    Outcome<Tokens> emptyLogin;
    auth->login<Tokens>("m", "p", emptyLogin.onSuccess(), emptyLogin.onFailure());
    ASSERT_TRUE(wait(emptyLogin));
    EXPECT_EQ(emptyLogin.successCount, 0);
    // The status is 200, so the failure comes from the missing body alone. The cast gives null for
    // an error of any other type.
    EXPECT_NE(std::dynamic_pointer_cast<const NoResponseDataError>(emptyLogin.error), nullptr);
    EXPECT_EQ(storage->tokens(), Tokens(1, "keep", "keep-r"));

    Outcome<IPInsight> withIp, withoutIp;
    api.ipManager->getIPInsights<IPInsight>("192.0.2.7", withIp.onSuccess(), withIp.onFailure());
    // Waiting before the second call fixes the order in which the requests are recorded, on which
    // the indexes 0 and 1 below rely.
    ASSERT_TRUE(wait(withIp));
    api.ipManager->getIPInsights<IPInsight>(std::nullopt, withoutIp.onSuccess(), withoutIp.onFailure());
    ASSERT_TRUE(wait(withoutIp));
    auto insights = backend.requests("GET", "/v1/users/current/insights");
    ASSERT_EQ(insights.size(), 2u);
    EXPECT_EQ(insights[0].queryValues("ip"), std::vector<std::string>{"192.0.2.7"});
    // Without an address the parameter is left out altogether, not sent as an empty "ip=".
    EXPECT_EQ(insights[1].query, "");

    Outcome<ServerBundle> filtered, unfiltered;
    api.serverBundlesManager->getRecommendedBundle<ServerBundle>(
        std::vector{ServerProtocol::udp, ServerProtocol::ikev2}, filtered.onSuccess(), filtered.onFailure());
    ASSERT_TRUE(wait(filtered));
    api.serverBundlesManager->getRecommendedBundle<ServerBundle>(std::nullopt, unfiltered.onSuccess(),
                                                                 unfiltered.onFailure());
    ASSERT_TRUE(wait(unfiltered));
    auto recommendations = backend.requests("GET", "/v1/users/current/servers/bundles/recommendations");
    ASSERT_EQ(recommendations.size(), 2u);
    // Each protocol becomes one repetition of the key with "[]" added, in the order of the list:
    // udp gives "openvpn_udp", then ikev2 gives "ikev2_ipsec".
    EXPECT_EQ(recommendations[0].queryValues("filters[technology.identifier][]"),
              (std::vector<std::string>{"openvpn_udp", "ikev2_ipsec"}));
    EXPECT_EQ(recommendations[1].query, "");
    // An empty list is a parameter with an empty list (which the form encoding writes as nothing).
    EXPECT_EQ(Endpoint::recommendedServers(std::vector<ServerProtocol>{}).parameters(),
              (Json{{"filters[technology.identifier]", Json::array()}}));

    Outcome<Bytes> password;
    api.usersManager->changePassword<Bytes>("n3w", password.onSuccess(), password.onFailure());
    ASSERT_TRUE(wait(password));
    // The body holds the new password and nothing else.
    EXPECT_EQ(backend.requests("PUT", "/v1/users/current").back().formFields(),
              (std::multimap<std::string, std::string>{{"password", "n3w"}}));
}

// The backend would answer this request normally, so the failure can only come from the
// certificate check.
TEST_F(HeadersWireTest, UntrustedCertificateIsRefused) {
    // The backend's certificate is vouched for only by the file the fixture configures. It is
    // removed before the manager is made.
    configuration->caCertificatesFile.reset();  // only the system's authorities
    backend.setHandler("GET", "/v1/users/current", [](const RecordedRequest&) { return Answer::json("{}"); });
    auto users = manager<UsersManager>();
    Outcome<User> outcome;
    users->getCurrentUser<User>(outcome.onSuccess(), outcome.onFailure());
    ASSERT_TRUE(wait(outcome));
    ASSERT_EQ(outcome.failureCount, 1);
    // The outcome carries the library's own error; the transport error lies beneath it as the
    // cause.
    auto cause = std::dynamic_pointer_cast<const HttpError>(outcome.cause());
    ASSERT_TRUE(cause);
    EXPECT_EQ(cause->kind(), HttpError::Kind::tlsFailure);
    // The connection ends during the handshake, so no header, and thus no token, has left the
    // client.
    EXPECT_TRUE(backend.requests().empty());
}

}  // namespace
}  // namespace wiretest

namespace wiretest {
namespace {

// Replaces every request with its own, whose callbacks then receive the answer.
class Replacing final : public RequestAdapterExtension {
  public:
    // The request comes as a reference to the pointer, so assigning to it changes what the manager
    // sends.
    void adaptRequest(std::shared_ptr<RequestBase>& request) override {
        // The original is kept before the pointer is overwritten.
        replaced = request;
        auto replacement = std::make_shared<Request<Json>>(Endpoint::servicesCredentials());
        // The endpoint supplies only a path, so the new request takes the base address from the
        // old one.
        replacement->baseUrl = request->baseUrl;
        // The callback holds a plain pointer to this adapter, which must therefore live until the
        // answer arrives; the test keeps it in a shared pointer. No failure callback is set, so a
        // failed request leaves "delivered" null.
        replacement->onSuccess = [this](std::shared_ptr<Response<Json>> response) { delivered = response; };
        request = replacement;
    }
    std::shared_ptr<RequestBase> replaced;
    std::shared_ptr<Response<Json>> delivered;
};

// Notes the answer's encoding into the response's free-form data.
class Annotating final : public ResponseAdapterExtension {
  public:
    void adaptResponse(std::shared_ptr<ResponseBase>& response, const DataResponse& raw) override {
        // A missing status is noted as 0 and a missing encoding as an empty text. The two lookups
        // spell the header name differently and rely on a map that ignores letter case.
        response->customData = Json{
            {"status", raw.statusCode.value_or(0)},
            {"encoding", raw.headers->count("content-encoding") ? raw.headers->at("Content-Encoding") : ""}};
    }
};

using AdapterWireTest = WireTest;

TEST_F(AdapterWireTest, ResponseAdaptersSeeEveryAnswerOfTheirManager) {
    backend.setHandler("GET", "/v1/users/current",
                       [](const RecordedRequest&) { return Answer::json(R"({"id":5})"); });
    // The adapter belongs to this manager, and the call below does not mention it.
    auto users = manager<UsersManager>(Extensions{std::make_shared<Annotating>()});
    Outcome<User> outcome;
    users->getCurrentUser<User>(outcome.onSuccess(), outcome.onFailure());
    ASSERT_TRUE(wait(outcome));
    ASSERT_EQ(outcome.successCount, 1);
    EXPECT_EQ(outcome.response->data->id, 5);
    // The fake backend compresses JSON for clients that accept gzip; the body arrived inflated.
    EXPECT_EQ(outcome.response->customData, (Json{{"status", 200}, {"encoding", "gzip"}}));
}

TEST_F(AdapterWireTest, ARequestAdapterMayReplaceTheRequest) {
    backend.setHandler("GET", "/v1/users/current/services/credentials",
                       [](const RecordedRequest&) { return Answer::json(R"({"username":"vpn-user"})"); });
    auto replacing = std::make_shared<Replacing>();
    auto users = manager<UsersManager>(Extensions{replacing});
    Outcome<User> original;
    users->getCurrentUser<User>(original.onSuccess(), original.onFailure());
    // The wait watches the adapter and not the original outcome, since that one never completes.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return replacing->delivered != nullptr; }));
    EXPECT_EQ((*replacing->delivered->data)["username"], "vpn-user");
    // The original request must not have been sent beside its replacement.
    EXPECT_TRUE(backend.requests("GET", "/v1/users/current").empty());
    // Callbacks still queued for the main thread run here, so a late call to the original's
    // callbacks would be seen by the next check.
    platform::testing::drainMainQueue();
    EXPECT_FALSE(original.done());
}

// A tokens type of the application's own: without a refresher of its own, nothing renews.
struct OtherTokens {
    explicit OtherTokens(const Json&) {}
};

class OtherStorage final : public TokensStorageExtension<OtherTokens> {
  public:
    // The storage holds tokens from the start, so the 401 below meets a signed-in user.
    OtherStorage() { tokens_ = OtherTokens(Json::object()); }
    // This type has no access token field to read, so the storage names the text for the header
    // itself.
    std::optional<std::string> token() const override { return "other"; }
};

// The same manager template is made with two token types, and only the one for Tokens has a
// refresher without being given one.
TEST_F(AdapterWireTest, OnlyTokensGetsTheLibraryRenewalByDefault) {
    // Every request is refused, so a renewal would be attempted here if a refresher existed.
    backend.setHandler("GET", "/v1/users/current",
                       [](const RecordedRequest&) { return Answer::error(401, 1001); });
    // Built directly, because the fixture's helper is the one used for Tokens, as the check below
    // shows.
    auto users = std::make_shared<UsersManager<OtherTokens>>(configuration, std::make_shared<OtherStorage>(),
                                                             nullptr, nullptr, std::nullopt);
    EXPECT_FALSE(users->tokensRefresher);
    EXPECT_TRUE(manager<UsersManager>()->tokensRefresher);
    Outcome<User> outcome;
    users->getCurrentUser<User>(outcome.onSuccess(), outcome.onFailure());
    ASSERT_TRUE(wait(outcome));
    // With nothing to renew, the refusal reaches the caller as it is.
    EXPECT_EQ(outcome.failureCase(), ClientAPIException::Case::unauthorizedException);
    EXPECT_TRUE(backend.requests("POST", "/v1/tokens/renew").empty());
    // The token came from the overridden token() of the storage.
    EXPECT_EQ(backend.requests().back().header("Authorization"), basic("other"));
}

}  // namespace
}  // namespace wiretest

namespace wiretest {
namespace {

using RedirectWireTest = WireTest;

// Two redirects are compared: one to another host name, which must fail, and one within the same
// origin, which must be followed.
TEST_F(RedirectWireTest, TheTokenNeverFollowsARedirectToAnotherOrigin) {
    // Same server, other origin ("localhost" instead of "127.0.0.1").
    const std::string elsewhere = "https://localhost:" + std::to_string(backend.port()) + "/v1/elsewhere";
    backend.enqueue("GET", "/v1/users/current", Answer::raw("", 302).withHeader("Location", elsewhere));
    // The target has a working answer, so a client that did follow the redirect would succeed and
    // leave a recorded request.
    backend.setHandler("GET", "/v1/elsewhere", [](const RecordedRequest&) { return Answer::json("{}"); });
    // This location has no host and therefore resolves against the address of the request, which
    // keeps the origin.
    backend.enqueue("GET", "/v1/users/current/services",
                    Answer::raw("", 302).withHeader("Location", "/v1/moved"));
    backend.setHandler("GET", "/v1/moved", [](const RecordedRequest&) { return Answer::json("[]"); });
    auto users = manager<UsersManager>();

    Outcome<User> crossOrigin;
    users->getCurrentUser<User>(crossOrigin.onSuccess(), crossOrigin.onFailure());
    ASSERT_TRUE(wait(crossOrigin));
    // The redirect is not followed without the token either: the call fails.
    EXPECT_EQ(crossOrigin.failureCount, 1);
    EXPECT_TRUE(backend.requests("GET", "/v1/elsewhere").empty());

    Outcome<std::vector<UserService>> sameOrigin;
    users->getUserServices<UserService>(sameOrigin.onSuccess(), sameOrigin.onFailure());
    ASSERT_TRUE(wait(sameOrigin));
    EXPECT_EQ(sameOrigin.successCount, 1);
    // The final request must have arrived exactly once, not only have produced a success.
    ASSERT_EQ(backend.requests("GET", "/v1/moved").size(), 1u);
}

}  // namespace
}  // namespace wiretest
