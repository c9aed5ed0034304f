// Each two-factor screen in its states, 500 × 350 on the windows' background, compared with the
// committed references (ORBIS_UPDATE_REFERENCE_IMAGES=1 rewrites them).
#include <QTest>

#include <gtest/gtest.h>

#include "2FA/Alert/TwoFactorAlertViewController.h"
#include "2FA/RecoveryCodes/RecoveryCodeInputViewController.h"
#include "2FA/RecoveryCodes/RecoveryCodesViewController.h"
#include "2FA/SMS/EnterPhoneNumberViewController.h"
#include "2FA/TOTP/QR/QRCodeViewController.h"
#include "2FA/TOTP/SuggestTOTPApp/SuggestTOTPAppViewController.h"
#include "2FA/VerifyCodeAdapters.h"
#include "2FA/VerifyCodeViewController.h"
#include "Common/Views/Palette.h"
#include "Common/Views/Picker/Views/ListPicker.h"
#include "Common/Views/Picker/Views/ListPickerView.h"
#include "Common/Views/Picker/Views/PhoneInput.h"
#include "Common/Views/TextInput/TextField.h"
#include "Shared/API/OrganizationStore.h"
#include "TextFit.h"
#include "TwoFactorTestSupport.h"
#include "screenshots/Screenshots.h"
#include "testing/ManualScheduler.h"

namespace orbis {
namespace {

using namespace std::chrono_literals;
using namespace orbis::testing;
using Method = TwoFactorAuthMethod::Method;

const std::vector<screenshots::RequiredFont> kFonts{{"Inter", "fonts-inter"},
                                                    {"JetBrains Mono", "fonts-jetbrains-mono"}};

// The window's content area: the screen on the palette's background.
class Page : public QWidget {
  public:
    explicit Page(QWidget* screen, int height = 350) {
        QPalette colours = palette();
        colours.setColor(QPalette::Window, Palette::background());
        setPalette(colours);
        setAutoFillBackground(true);
        screen->setParent(this);
        screen->setGeometry(0, 0, 500, height);
        resize(500, height);
        show();
        activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(this));
    }
};

void expectMatches(QWidget& page, const char* file) {
    EXPECT_TRUE(screenshots::widgetMatchesReference(
        page, std::filesystem::path(ORBIS_TWOFACTOR_REFERENCES) / file, kFonts));
}

struct ScreenshotOrganization final : OrganizationStore {
    std::optional<std::string> organizationId() const override { return id; }
    std::optional<std::string> id;
};

class TwoFactorScreenshots : public ::testing::Test {
  protected:
    platform::testing::ManualScheduler scheduler_;
    std::shared_ptr<RecordingSetupFlow> flow_ = std::make_shared<RecordingSetupFlow>();
    std::shared_ptr<RecordingAuthFlow> auth_ = std::make_shared<RecordingAuthFlow>();

    // Types a number too short for the United Kingdom and leaves the field, as a member would.
    void enterTooShortNumber(EnterPhoneNumberViewController& screen) {
        screen.phoneInputField()->textField()->setFocus();
        QTest::keyClicks(screen.phoneInputField()->textField(), "7700");
        QTest::mouseClick(&screen, Qt::LeftButton, {}, QPoint(5, 5));
        scheduler_.advance(1s);
    }
};

TEST_F(TwoFactorScreenshots, VerifyCodeSMSSetUpCountingDown) {
    auto* screen = new VerifyCodeViewController(
        std::make_shared<VerifySetupSMSCodeAdapter>("+447700900123", flow_), nullptr, scheduler_);
    Page page(screen);
    scheduler_.advance(18s);
    expectMatches(page, "VerifyCodeSMSSetUp.png");
}

TEST_F(TwoFactorScreenshots, VerifyCodeSignInRefused) {
    auto* screen = new VerifyCodeViewController(
        std::make_shared<VerifyAuthCodeAdapter>(methodData(Method::sms, "t", "+15550100"),
                                                methodData(Method::totp, "a"), auth_),
        nullptr, scheduler_);
    Page page(screen);
    scheduler_.advance(60s);
    pasteInto(*screen->codeInputField(), "918273");
    auth_->lastFailure(failure("The code is not valid. Try again."));
    scheduler_.advance(1s);
    expectMatches(page, "VerifyCodeSignInRefused.png");
}

TEST_F(TwoFactorScreenshots, VerifyCodeTOTPSetUpBusy) {
    auto* screen = new VerifyCodeViewController(
        std::make_shared<VerifySetupTOTPCodeAdapter>(TwoFactorActivationKey("K"), flow_), nullptr,
        scheduler_);
    Page page(screen);
    pasteInto(*screen->codeInputField(), "123456");
    screen->enableButtonPressed();
    expectMatches(page, "VerifyCodeTOTPSetUpBusy.png");
}

TEST_F(TwoFactorScreenshots, EnterPhoneNumberInvalid) {
    auto* screen = new EnterPhoneNumberViewController(flow_, QStringLiteral("GB"), nullptr, scheduler_);
    Page page(screen);
    enterTooShortNumber(*screen);
    expectMatches(page, "EnterPhoneNumberInvalid.png");
}

TEST_F(TwoFactorScreenshots, EnterPhoneNumberReady) {
    auto* screen = new EnterPhoneNumberViewController(flow_, QStringLiteral("GB"), nullptr, scheduler_);
    Page page(screen);
    screen->phoneInputField()->textField()->setFocus();
    QTest::keyClicks(screen->phoneInputField()->textField(), "7700900123");
    expectMatches(page, "EnterPhoneNumberReady.png");
}

TEST_F(TwoFactorScreenshots, SuggestTOTPApp) {
    Page page(new SuggestTOTPAppViewController(flow_));
    expectMatches(page, "SuggestTOTPApp.png");
}

TEST_F(TwoFactorScreenshots, QRCode) {
    ScreenshotOrganization organization;
    organization.id = "acme";
    Page page(new QRCodeViewController(
        std::make_shared<QRCodeDataProvider>(TwoFactorActivationKey("JBSWY3DPEHPK3PXP"), organization), {}));
    expectMatches(page, "QRCode.png");
}

TEST_F(TwoFactorScreenshots, RecoveryCodeInputRefused) {
    auto* screen =
        new RecoveryCodeInputViewController(methodData(Method::recovery, "t"), auth_, nullptr, scheduler_);
    Page page(screen);
    pasteInto(*screen->codeInputField(), "QWERT67890");
    auth_->lastFailure(failure("This recovery code is not valid."));
    scheduler_.advance(1s);
    expectMatches(page, "RecoveryCodeInputRefused.png");
}

TEST_F(TwoFactorScreenshots, RecoveryCodes) {
    std::vector<TwoFactorRecoveryCode> codes;
    for (const char* code : {"k3j9x2m1q8", "p0z7w4n6r5", "a1b2c3d4e5", "f6g7h8i9j0", "q1w2e3r4t5",
                             "y6u7i8o9p0", "z1x2c3v4b5", "n6m7l8k9j0", "h1g2f3d4s5", "a6s7d8f9g0"})
        codes.emplace_back(code);
    Page page(new RecoveryCodesViewController(
        Method::totp, std::make_shared<RecoveryCodesDataProvider>(TwoFactorRecoveryCodesList(codes)), flow_));
    expectMatches(page, "RecoveryCodes.png");
}

TEST_F(TwoFactorScreenshots, NarrowAlert) {
    auto* alert = new TwoFactorAlertViewController(
        {"Have you saved your recovery codes?", "You will not see these codes again."},
        TwoFactorAlertAction{"I saved them", {}}, TwoFactorAlertAction{"Go back", {}});
    const int height = alert->heightForWidth(420);
    QWidget holder;
    Page page(alert, height);
    page.resize(420, height);
    alert->resize(420, height);
    expectMatches(page, "NarrowAlert.png");
}

}  // namespace
}  // namespace orbis

namespace orbis {
namespace {

using namespace orbis::testing;

// Every text of the two-factor set-up and recovery screens fits in the window's content area, at
// the normal font and (the twofactor_large_font_tests run) at a system font one and a half times as
// large.
TEST_F(TwoFactorScreenshots, TextFitTheSetUpAndRecoveryScreensShowTheirTextsWhole) {
    const auto check = [](QWidget& page, const char* state) {
        SCOPED_TRACE(state);
        expectTextsFit(page, "twofactor", state);
    };
    {
        auto* screen = new VerifyCodeViewController(
            std::make_shared<VerifySetupSMSCodeAdapter>("+447700900123", flow_), nullptr, scheduler_);
        Page page(screen);
        scheduler_.advance(18s);
        check(page, "sms-set-up-code");
    }
    {
        auto* screen = new EnterPhoneNumberViewController(flow_, QStringLiteral("GB"), nullptr, scheduler_);
        Page page(screen);
        enterTooShortNumber(*screen);
        check(page, "phone-number-invalid");
        // The country list, as it opens and searched for names with more words.
        PhoneInput& input = *screen->phoneInputField();
        QTest::mouseClick(input.countryCodeButton(), Qt::LeftButton);
        ASSERT_NE(input.countryCodePicker(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(input.countryCodePicker()));
        check(*input.countryCodePicker(), "country-list");
        for (const char* search : {"south", "vincent", "british"}) {
            input.countryCodePicker()->pickerView()->textField()->clear();
            QTest::keyClicks(input.countryCodePicker()->pickerView()->textField(), search);
            check(*input.countryCodePicker(), (std::string("country-list-") + search).c_str());
        }
        input.countryCodePicker()->dismiss();
    }
    {
        Page page(new SuggestTOTPAppViewController(flow_));
        check(page, "authenticator-app");
    }
    {
        FixedOrganization organization;
        organization.id = "acme";
        Page page(new QRCodeViewController(
            std::make_shared<QRCodeDataProvider>(TwoFactorActivationKey("JBSWY3DPEHPK3PXP"), organization),
            {}));
        check(page, "qr-code");
    }
    {
        auto* screen = new RecoveryCodeInputViewController(methodData(Method::recovery, "t"), auth_, nullptr,
                                                           scheduler_);
        Page page(screen);
        pasteInto(*screen->codeInputField(), "QWERT67890");
        auth_->lastFailure(failure("This recovery code is not valid."));
        scheduler_.advance(1s);
        check(page, "recovery-code-refused");
    }
    {
        std::vector<TwoFactorRecoveryCode> codes;
        for (const char* code : {"k3j9x2m1q8", "p0z7w4n6r5", "a1b2c3d4e5", "f6g7h8i9j0", "q1w2e3r4t5",
                                 "y6u7i8o9p0", "z1x2c3v4b5", "n6m7l8k9j0", "h1g2f3d4s5", "a6s7d8f9g0"})
            codes.emplace_back(code);
        auto* screen = new RecoveryCodesViewController(
            Method::totp, std::make_shared<RecoveryCodesDataProvider>(TwoFactorRecoveryCodesList(codes)),
            flow_);
        // As the window takes it: the designed 350, or what the screen needs at its width.
        const int height = std::max(350, screen->heightForWidth(500));
        EXPECT_EQ(height == 350, fontScaleName() == "1") << "grows with the larger font only";
        Page page(screen, height);
        check(page, "recovery-codes");
    }
}

}  // namespace
}  // namespace orbis
