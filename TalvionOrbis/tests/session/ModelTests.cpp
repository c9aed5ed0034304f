// Answer models, the authenticator-app address, the sign-in method presentation and the User-Agent.
#include <regex>

#include "BackendClientKit/Request.h"
#include "SessionFixture.h"
#include "Shared/API/AuthModels.h"
#include "Shared/API/B2BEndpoint.h"
#include "Shared/API/LocationDistance.h"
#include "Shared/API/TwoFactorModels.h"

namespace orbis::testing {
namespace {

using BackendClientKit::decodeJson;
using BackendClientKit::DecodingError;
using M = TwoFactorAuthMethod::Method;

// Only the method name is lenient: an absent or unfamiliar one becomes unknown. The other fields
// are strict, and one bad element makes the whole list fail.
TEST(TwoFactorModelTest, MethodsDecodeLenientlyInTheirMethodAndStrictlyElsewhere) {
    auto methods = decodeJson<std::vector<TwoFactorAuthMethod>>(
        R"([{"method":"sms","enabled":true,"configuration":{"phone_no":"+4912345"}},{"enabled":false},
            {"method":"carrier-pigeon","enabled":true}])");
    ASSERT_EQ(methods.size(), 3u);
    EXPECT_EQ(methods[0], (TwoFactorAuthMethod{M::sms, true, TwoFactorAuthMethodConfig{"+4912345"}}));
    EXPECT_EQ(methods[1], (TwoFactorAuthMethod{M::unknown, false, std::nullopt}));
    EXPECT_EQ(methods[2].method, M::unknown);

    // In order: enabled absent, enabled as a string, a phone number given as a number, and an
    // object where an array is expected.
    for (const char* bad : {R"([{"method":"sms"}])", R"([{"method":"sms","enabled":"yes"}])",
                            R"([{"enabled":true,"configuration":{"phone_no":5}}])", R"({"enabled":true})"}) {
        EXPECT_THROW(decodeJson<std::vector<TwoFactorAuthMethod>>(bad), DecodingError) << bad;
    }
    EXPECT_EQ(decodeJson<TwoFactorActivationKey>(R"({"token":"JBSWY3DP"})").token, "JBSWY3DP");
    // The JSON key differs from the member: "2fa_setup_token" is read into token.
    EXPECT_EQ(decodeJson<TwoFactorSetupToken>(R"({"2fa_setup_token":"s-1"})").token, "s-1");
    auto codes = decodeJson<TwoFactorRecoveryCodesList>(R"({"recovery_codes":[{"code":"a"},{"code":"b"}]})");
    EXPECT_EQ(codes.codes,
              (std::vector<TwoFactorRecoveryCode>{TwoFactorRecoveryCode("a"), TwoFactorRecoveryCode("b")}));
    EXPECT_THROW(decodeJson<TwoFactorActivationKey>("{}"), DecodingError);
    // A single code of the wrong type rejects the whole list instead of being dropped.
    EXPECT_THROW(decodeJson<TwoFactorRecoveryCodesList>(R"({"recovery_codes":[{"code":1}]})"), DecodingError);
}

TEST(TwoFactorModelTest, AuthenticatorAppAddress) {
    // Compares the fully encoded form, because Qt's default text form shows an encoded space as a
    // plain one and would hide a missing %20 in the issuer.
    EXPECT_EQ(makeOTPAuthURL("acme", "JBFHX9CSUMMI2IFV").toString(QUrl::FullyEncoded).toStdString(),
              "otpauth://totp/acme?secret=JBFHX9CSUMMI2IFV&issuer=Talvion%20Orbis");
    // An account with a space or a slash stays one encoded label.
    EXPECT_EQ(makeOTPAuthURL("acme corp", "K").toString(QUrl::FullyEncoded).toStdString(),
              "otpauth://totp/acme%20corp?secret=K&issuer=Talvion%20Orbis");
}

TEST(AuthModelTest, SignInAnswers) {
    EXPECT_EQ(decodeJson<UserAuthData>(R"({"token":"t"})"), UserAuthData("t", std::nullopt));
    // Every field of the sign-in configuration may be absent, and an absent one stays empty.
    auto config = decodeJson<LoginConfig>(R"({"auth_code":"c"})");
    EXPECT_EQ(config.authCode, "c");
    EXPECT_FALSE(config.checkUrl);
    EXPECT_FALSE(config.redirectUrl);
    auto full =
        decodeJson<LoginConfig>(R"({"check_url":"https://a.test/c","redirect_url":"https://a.test/r"})");
    EXPECT_EQ(full.redirectUrl->toString().toStdString(), "https://a.test/r");
    // Leniency ends at absence: a field that is present must be valid, so text that is no URL
    // throws just as a number does for auth_code.
    EXPECT_THROW(decodeJson<LoginConfig>(R"({"check_url":"not a url"})"), DecodingError);
    EXPECT_THROW(decodeJson<LoginConfig>(R"({"auth_code":5})"), DecodingError);
    EXPECT_THROW(decodeJson<AuthMethod>("[]"), DecodingError);
    // The raw values do not follow the enumerator names: "email_password" gives account, while
    // "password" matches nothing and gives no value.
    EXPECT_EQ(authMethodFromRawValue("email_password"), AuthMethod::account);
    EXPECT_FALSE(authMethodFromRawValue("password"));
}

TEST(AuthMethodPresentationTest, ButtonsOfEveryMethod) {
    // An empty background or icon means that the method has no such image. Here office365 and
    // unknown have neither, and their title is empty.
    struct Case {
        AuthMethod method;
        std::optional<std::string> background;
        std::optional<std::string> icon;
        std::string title;
    };
    const std::vector<Case> cases = {
        {AuthMethod::google, "GoogleButtonBackground", "GoogleMethodImage", "Sign in with Google"},
        {AuthMethod::office365, std::nullopt, std::nullopt, ""},
        {AuthMethod::account, "PrimaryButtonGradient", "PasswordMethodImage", "Sign in with password"},
        {AuthMethod::azureAD, "AzureADButtonBackground", "AzureADMethodImage", "Sign in with Azure AD"},
        {AuthMethod::okta, "OktaButtonBackground", "OktaMethodImage", "Sign in with Okta"},
        {AuthMethod::unknown, std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.method)));
        EXPECT_EQ(AuthMethodPresentation::buttonBackgroundImageName(c.method), c.background);
        EXPECT_EQ(AuthMethodPresentation::buttonIconName(c.method), c.icon);
        EXPECT_EQ(AuthMethodPresentation::buttonTitle(c.method), c.title);
        // Every named image exists in the assets; methods without names have none.
        EXPECT_EQ(AuthMethodPresentation::buttonBackgroundImage(c.method).has_value(),
                  c.background.has_value());
        // Looks the image up by its name, so a misspelt or removed asset fails here even when the
        // name check above passes.
        EXPECT_EQ(AuthMethodPresentation::buttonIcon(c.method).has_value(), c.icon.has_value());
    }
    // Shows that a lookup can fail, without which the has_value() checks above would prove
    // nothing.
    EXPECT_FALSE(imageNamed("NoSuchImage"));
}

TEST(UserAgentTest, TextFromTheBundleAndTheRunningSystem) {
    platform::Bundle bundle({{platform::Bundle::kIdentifierKey, "com.talvion.macos.orbis"},
                             {platform::Bundle::kShortVersionKey, "3.4"},
                             {platform::Bundle::kBuildKey, "77"}});
    // The system version depends on the machine, so only its three-number shape is fixed. A text
    // such as "TalvionOrbis/3.4 (com.talvion.macos.orbis; build: 77; Linux 6.1.0)" matches, and
    // regex_match allows nothing before or after it.
    const std::regex expected(
        R"(TalvionOrbis/3\.4 \(com\.talvion\.macos\.orbis; build: 77; Linux \d+\.\d+\.\d+\))");
    EXPECT_TRUE(std::regex_match(B2BUserAgentExtension::userAgent(bundle).value_or(""), expected));

    // One missing bundle value gives no User-Agent at all, not a text with a gap in it.
    platform::Bundle noBuild(
        {{platform::Bundle::kIdentifierKey, "x"}, {platform::Bundle::kShortVersionKey, "1"}});
    EXPECT_FALSE(B2BUserAgentExtension::userAgent(noBuild));
    B2BUserAgentExtension adapter(&noBuild);
    std::shared_ptr<BackendClientKit::RequestBase> request =
        std::make_shared<BackendClientKit::Request<BackendClientKit::Bytes>>(
            B2BEndpoint::organizationSettings());
    // A value set beforehand tells a header left alone from one that was removed or overwritten.
    request->headers["User-Agent"] = "earlier";
    adapter.adaptRequest(request);
    EXPECT_EQ(request->headers["User-Agent"], "earlier");  // unchanged without a build
    B2BUserAgentExtension full(&bundle);
    // The same request is adapted again, which shows that a complete text replaces an existing
    // header.
    full.adaptRequest(request);
    EXPECT_TRUE(std::regex_match(request->headers["User-Agent"], expected));
}

TEST(APIConstantsTest, DefaultsOfTheAPILayer) {
    // Both default methods start out disabled and without a configuration.
    EXPECT_EQ(defaultTwoFactorMethods(), (std::vector<TwoFactorAuthMethod>{{M::totp, false, std::nullopt},
                                                                           {M::sms, false, std::nullopt}}));
    // Stops the test on a wrong size, since the lines below index up to 5 and reading past the end
    // would be undefined.
    ASSERT_EQ(ipInsightsRetryIntervals.size(), 6u);
    // This check and the next fix the step between the third and fourth intervals, where the
    // bounds go from 0 to 1.
    EXPECT_EQ(ipInsightsRetryIntervals[2].upper, 0);
    EXPECT_EQ(ipInsightsRetryIntervals[3].lower, 1);
    EXPECT_EQ(ipInsightsRetryIntervals[5].upper, 60);
}

TEST(LocationDistanceTest, GreatCircleDistanceOrNone) {
    using BackendClientKit::Location;
    // The second argument of distance() is a pointer, so that "no location" can be passed as null;
    // the result is empty whenever it cannot be computed.
    const Location berlin(52.52, 13.405);
    const Location paris(48.8566, 2.3522);
    EXPECT_EQ(distance(berlin, &berlin), 0.0);
    // The result is in metres: anything from 875,500 to 879,500 passes, which leaves room for the
    // choice of earth radius.
    EXPECT_NEAR(*distance(berlin, &paris), 877'500, 2'000);
    // A missing longitude must not count as 0, whichever of the two places has it.
    const Location noLongitude(52.52, std::nullopt);
    EXPECT_FALSE(distance(berlin, &noLongitude));
    EXPECT_FALSE(distance(noLongitude, &berlin));
    EXPECT_FALSE(distance(berlin, nullptr));
}

}  // namespace
}  // namespace orbis::testing
