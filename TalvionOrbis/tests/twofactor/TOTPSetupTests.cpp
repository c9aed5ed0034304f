// The authenticator-app screens: the QR code read back with zbarimg, the screen without an
// organization, "next" on both screens, and the key request's success and failure.
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "2FA/TOTP/QR/QRCodeViewController.h"
#include "2FA/TOTP/SuggestTOTPApp/SuggestTOTPAppViewController.h"
#include "Common/Views/AlertDialog.h"
#include "Common/Views/AttributedLabel.h"
#include "Common/Views/Buttons/PrimaryButton.h"
#include "Common/Views/CenteredHeadlinesView.h"
#include "LoggerTestSupport.h"
#include "Shared/API/OrganizationStore.h"
#include "Shared/Localization.h"
#include "TwoFactorTestSupport.h"

namespace orbis {
namespace {

using namespace orbis::testing;

// Checks the QR code by drawing it, saving it as an image and having the external zbarimg program
// read it back, so that program must be installed where the tests run. The address is built from
// an activation key and the organization given here, and leaving the id unset stands for a member
// without one. The second screen asks the recording flow for a key, and the tests then call the
// stored success or failure callback themselves to play the answer.
struct FixedOrganization final : OrganizationStore {
    std::optional<std::string> organizationId() const override { return id; }
    std::optional<std::string> id;
};

// What zbarimg reads in the image: the decoded texts, one a line.
QString decodeQR(const QImage& image) {
    // The folder and the image in it are removed when the function returns.
    QTemporaryDir folder;
    EXPECT_TRUE(folder.isValid());
    const QString path = folder.filePath("qr.png");
    EXPECT_TRUE(image.save(path));
    QProcess zbar;
    // The raw and quiet options leave just the decoded text, without a symbol type in front or a
    // summary after it, so the result compares directly with the address.
    zbar.start("zbarimg", {"--quiet", "--raw", path});
    EXPECT_TRUE(zbar.waitForFinished(30000));
    // zbarimg also exits with an error when it finds no code in the image, so an unreadable
    // drawing fails here.
    EXPECT_EQ(zbar.exitCode(), 0) << zbar.readAllStandardError().toStdString();
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

// The size matters to the layout checks, which count from a height of 350.
void showScreen(QWidget& screen) {
    screen.resize(500, 350);
    screen.show();
    screen.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));
}

TEST(QRCodeScreenTest, TheImageEncodesTheProvisioningAddress) {
    FixedOrganization organization;
    organization.id = "acme";
    auto provider =
        std::make_shared<QRCodeDataProvider>(TwoFactorActivationKey("JBFHX9CSUMMI2IFV"), organization);
    const QString address = "otpauth://totp/acme?secret=JBFHX9CSUMMI2IFV&issuer=Talvion%20Orbis";
    EXPECT_EQ(provider->qrImageString(), address);
    int proceeded = 0;
    QRCodeViewController screen(provider, [&] { ++proceeded; });
    showScreen(screen);
    auto* image = screen.qrImageView();
    EXPECT_EQ(image->width(), image->height());
    EXPECT_GT(image->width(), 60);
    // Grabs the widget as painted, so scaling and margins are tested along with the encoded text.
    EXPECT_EQ(decodeQR(image->grab().toImage()), address) << "what the member scans";
    EXPECT_EQ(screen.codeLabel()->plainText(), "JBFHX9CSUMMI2IFV");
    // The column: image, key 16 below it, "next" 16 below the key and 46 above the bottom.
    EXPECT_EQ(screen.codeLabel()->y(), image->geometry().bottom() + 1 + 16);
    EXPECT_EQ(screen.actionButton()->y(), screen.codeLabel()->geometry().bottom() + 1 + 16);
    EXPECT_EQ(screen.actionButton()->geometry().bottom() + 1, 350 - 46);
    EXPECT_EQ(screen.actionButton()->title(), QString::fromStdString(localized("next")));
    // Unlike the key request's button, this one stays on: three presses call the callback three
    // times.
    for (int press = 0; press < 3; ++press) QTest::mouseClick(screen.actionButton(), Qt::LeftButton);
    EXPECT_EQ(proceeded, 3);
    EXPECT_TRUE(screen.actionButton()->isEnabled());
    EXPECT_EQ(logFileContent().find("JBFHX9CSUMMI2IFV"), std::string::npos) << "the key is never logged";
}

TEST(QRCodeScreenTest, TheOrganizationAndTheKeyAreEncodedAsText) {
    FixedOrganization organization;
    organization.id = "acme";
    QRCodeDataProvider plain(TwoFactorActivationKey("K"), organization);
    ASSERT_TRUE(plain.qrImage());
    EXPECT_EQ(decodeQR(*plain.qrImage()), "otpauth://totp/acme?secret=K&issuer=Talvion%20Orbis");

    // Each special character here could change the address if copied as it is: the question mark
    // and equals sign could add a second issuer, and the number sign would turn the rest into a
    // fragment.
    organization.id = "acme corp?issuer=Evil#x";
    QRCodeDataProvider provider(TwoFactorActivationKey("K"), organization);
    ASSERT_TRUE(provider.qrImage());
    // Once the image is shown to hold the provider's own string, the checks below can work on the
    // string alone.
    EXPECT_EQ(decodeQR(*provider.qrImage()), provider.qrImageString());
    EXPECT_FALSE(provider.qrImageString()->contains(' '));
    EXPECT_EQ(provider.qrImageString()->count('?'), 1) << "the organization cannot add query items";
    EXPECT_FALSE(provider.qrImageString()->contains('#'));
    // The real secret and issuer still close the address, so nothing in the organization pushed
    // them aside.
    EXPECT_TRUE(provider.qrImageString()->endsWith("?secret=K&issuer=Talvion%20Orbis"));
}

TEST(QRCodeScreenTest, WithoutAnOrganizationOnlyTheKeyShows) {
    FixedOrganization organization;
    auto provider = std::make_shared<QRCodeDataProvider>(TwoFactorActivationKey("K"), organization);
    // Without an organization there is no address, and so no image to draw from it.
    EXPECT_FALSE(provider->qrImage());
    EXPECT_FALSE(provider->qrImageString());
    int proceeded = 0;
    QRCodeViewController screen(provider, [&] { ++proceeded; });
    showScreen(screen);
    EXPECT_FALSE(screen.qrImageView()->image());
    const QImage area = screen.qrImageView()->grab().toImage();
    // The middle of the image area has the same colour as a corner of the screen, so plain
    // background shows and no placeholder is drawn.
    EXPECT_EQ(area.pixelColor(area.width() / 2, area.height() / 2), screen.grab().toImage().pixelColor(2, 2))
        << "an empty image area";
    EXPECT_EQ(screen.codeLabel()->plainText(), "K");
    // The key can still be typed in by hand, so "next" has to work without the image.
    QTest::mouseClick(screen.actionButton(), Qt::LeftButton);
    EXPECT_EQ(proceeded, 1);
}

class SuggestTOTPAppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        screen_ = std::make_unique<SuggestTOTPAppViewController>(flow_);
        showScreen(*screen_);
    }
    bool spinning() {
        // The progress indicator may have no spinner yet, which counts as not spinning.
        auto* spinner = screen_->actionButton()->progressIndicator().spinner();
        return spinner && spinner->isVisible();
    }

    std::shared_ptr<RecordingSetupFlow> flow_ = std::make_shared<RecordingSetupFlow>();
    std::unique_ptr<SuggestTOTPAppViewController> screen_;
};

TEST_F(SuggestTOTPAppTest, ASuccessfulRequestStopsTheSpinnerAndKeepsTheButtonOffUntilShownAgain) {
    EXPECT_EQ(screen_->headlinesView()->titleLabel()->plainText(),
              QString::fromStdString(localized("2fa_download_totp_app_title")));
    EXPECT_EQ(screen_->actionButton()->size(), QSize(156, 28));
    EXPECT_EQ(screen_->actionButton()->geometry().bottom() + 1, 350 - 46);
    QTest::mouseClick(screen_->actionButton(), Qt::LeftButton);
    EXPECT_EQ(flow_->calls, (std::vector<std::string>{"requestTOTPActivationKey"}));
    EXPECT_FALSE(screen_->actionButton()->isEnabled());
    EXPECT_TRUE(spinning());
    // The button is off while the request runs, so this click is ignored and the count stays at
    // one.
    QTest::mouseClick(screen_->actionButton(), Qt::LeftButton);
    EXPECT_EQ(flow_->calls.size(), 1u) << "one request per press";
    flow_->lastSuccess();
    EXPECT_FALSE(spinning());
    // Success ends the spinner but not the lock, so the same key request cannot be repeated from a
    // screen that is being left.
    EXPECT_FALSE(screen_->actionButton()->isEnabled());
    screen_->hide();
    // Showing the screen again is what turns the button back on, for a member who returns to it.
    screen_->show();
    EXPECT_TRUE(screen_->actionButton()->isEnabled());
}

TEST_F(SuggestTOTPAppTest, AFailedRequestGivesTheButtonBackAndShowsTheError) {
    QTest::mouseClick(screen_->actionButton(), Qt::LeftButton);
    flow_->lastFailure(failure("The backend is unavailable"));
    EXPECT_FALSE(spinning());
    EXPECT_TRUE(screen_->actionButton()->isEnabled());
    // The alert is found after the failure callback has returned, so it is a child of the screen
    // that does not hold up the caller.
    auto* alert = screen_->findChild<AlertDialog*>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->alertStyle(), AlertStyle::critical);
    EXPECT_EQ(alert->informativeText(), "The backend is unavailable");
    EXPECT_NE(logFileContent().find("The backend is unavailable"), std::string::npos);
    // Dismisses the alert first, so that the next press reaches the screen's own button.
    alert->buttons()[0]->click();
    QTest::mouseClick(screen_->actionButton(), Qt::LeftButton);
    EXPECT_EQ(flow_->calls.size(), 2u) << "the member may try again";
}

TEST_F(SuggestTOTPAppTest, GoingBackHidesTheSpinner) {
    screen_->buttonPressed();
    // The request is still unanswered here; going back has to clear the spinner without waiting
    // for the flow.
    screen_->resetState();
    EXPECT_FALSE(spinning());
}

TEST_F(SuggestTOTPAppTest, WithTheFlowGoneTheButtonStaysBusy) {
    flow_.reset();
    screen_->buttonPressed();
    // No callback can arrive once the flow is gone, so the spinner and the lock both remain.
    EXPECT_TRUE(spinning());
    EXPECT_FALSE(screen_->actionButton()->isEnabled());
}

}  // namespace
}  // namespace orbis
