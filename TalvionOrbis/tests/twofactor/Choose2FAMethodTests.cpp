// The method choice on its own: a press hands the choice to the flow, held weakly; choosing the
// authenticator app writes one log line per press, SMS none.

#include <gtest/gtest.h>
#include <QTest>

#include "2FA/Choose2FAMethod/Choose2FAMethodViewController.h"
#include "2FA/Choose2FAMethod/TwoFactorMethodView.h"
#include "2FA/TwoFactorScreensFactory.h"
#include "Common/Views/Buttons/PrimaryButton.h"
#include "LoggerTestSupport.h"
#include "TwoFactorTestSupport.h"

namespace orbis {
namespace {

using namespace orbis::testing;

const char* const kTOTPLine = "[Choose 2FA method] Did select `TOTP`";

struct ChoiceHandler final : Setup2FAChooseMethodHandler {
    void chooseTOTPMethod() override { calls.push_back("totp"); }
    void chooseSMSMethod() override { calls.push_back("sms"); }
    std::vector<std::string> calls;
};

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

TEST(Choose2FAMethodTest, TheTOTPChoiceIsLoggedOncePerPressAndSMSNever) {
    auto handler = std::make_shared<ChoiceHandler>();
    std::unique_ptr<Choose2FAMethodViewController> screen(
        TwoFactorScreensFactory::makeChooseMethodScreen("Title", "Subtitle", handler));
    screen->resize(500, 350);
    screen->show();
    ASSERT_EQ(screen->methodViews().size(), 2u);
    const std::size_t before = occurrences(logFileContent(), kTOTPLine);

    QTest::mouseClick(screen->methodViews()[0]->button(), Qt::LeftButton);
    QTest::mouseClick(screen->methodViews()[0]->button(), Qt::LeftButton);
    QTest::mouseClick(screen->methodViews()[1]->button(), Qt::LeftButton);
    EXPECT_EQ(handler->calls, (std::vector<std::string>{"totp", "totp", "sms"}));
    EXPECT_EQ(occurrences(logFileContent(), kTOTPLine), before + 2);

    // With the flow gone a press does nothing (the line is still written for TOTP).
    handler.reset();
    QTest::mouseClick(screen->methodViews()[1]->button(), Qt::LeftButton);
    EXPECT_EQ(occurrences(logFileContent(), kTOTPLine), before + 2);
}

}  // namespace
}  // namespace orbis
