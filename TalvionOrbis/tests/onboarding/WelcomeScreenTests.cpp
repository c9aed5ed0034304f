// The organization identifier screen over the fake backend: trimming, the form check and its
// tooltip, the look-up and what is remembered, backend refusals and transport failures in the
// banner, the events, and the hidden environment picker.
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "Common/Views/AttributedLabel.h"
#include "Common/Views/Buttons/SubmitButton.h"
#include "Common/Views/ErrorMessageView/ErrorMessageView.h"
#include "Common/Views/ErrorView/ErrorView.h"
#include "Common/Views/TextInput/TextField.h"
#include "Common/Views/Tooltip/TooltipView.h"
#include "Onboarding/AccountLoginViewController.h"
#include "Onboarding/EnvironmentSelectorView.h"
#include "Onboarding/WelcomeViewController.h"
#include "Shared/Localization.h"
#include "SignInScreensFixture.h"

namespace orbis {
namespace {

using namespace orbis::testing;
using Case = Screen::Case;

const std::string kMethodsPath = kAuthPath + "/authentication-methods";

class WelcomeScreenTest : public SignInScreensTest {
  protected:
    WelcomeViewController& welcome() {
        if (!coordinator) start();
        auto* screen = this->screen<WelcomeViewController>();
        EXPECT_NE(screen, nullptr);
        return *screen;
    }
    TextInput& input() { return *welcome().inputField(); }
    QString text() { return input().textField()->text(); }
    bool tooltipShown() {
        settleFades();
        TooltipView* tooltip = input().tooltip();
        return tooltip && tooltip->isVisible() && !tooltip->dismissIsInProgress() &&
               tooltip->errorMessageView()->messageLabel()->plainText() ==
                   "An organization ID may contain only "
                   "letters, digits, dots, underscores "
                   "and hyphens";
    }
    QString banner() { return welcome().errorView()->errorMessageView()->messageLabel()->plainText(); }
    std::vector<std::vector<std::string>> lookups() {
        std::vector<std::vector<std::string>> ids;
        for (const auto& request : backend.requests("GET", kMethodsPath))
            ids.push_back(request.queryValues("organization"));
        return ids;
    }
    void waitForAnswer() {
        ASSERT_TRUE(platform::testing::waitUntil(
            [&] { return current() != Case::welcome || !welcome().isFetching(); }));
    }
};

TEST_F(WelcomeScreenTest, ATrimmedIdentifierIsLookedUpAndRememberedOnlyOnSuccess) {
    WelcomeViewController& screen = welcome();
    EXPECT_EQ(takeEvents(), (std::vector<Event>{{"Onboarding", "Show Onboarding", "<absent>"}}));
    EXPECT_EQ(screen.welcomeText()->text(), "Welcome to Talvion Orbis");
    EXPECT_FALSE(screen.errorView()->isVisible());
    EXPECT_FALSE(screen.submitButton()->isEnabled());

    backend.enqueue("GET", kMethodsPath, Answer::json(R"([{"method":"email_password"}])").held());
    type(input(), " acme ");
    EXPECT_TRUE(screen.submitButton()->isEnabled());
    QTest::mouseClick(screen.submitButton(), Qt::LeftButton);
    // Held, not only received: a release between the two would keep the answer back for good.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.heldCount() == 1; }));
    EXPECT_EQ(backend.requests("GET", kMethodsPath).size(), 1u);
    EXPECT_EQ(lookups(), (std::vector<std::vector<std::string>>{{"acme"}}));
    EXPECT_EQ(text(), "acme");
    EXPECT_TRUE(screen.isFetching());
    EXPECT_FALSE(input().textField()->isEnabled());
    EXPECT_FALSE(defaults.string(AppSettings::Key::organizationId).has_value())
        << "stored only after the answer";

    backend.releaseHeld();
    waitForAnswer();
    ASSERT_EQ(current(), Case::accountLogin);
    // The look-up took the keyboard from the identifier; the sign-in form gives it to its e-mail
    // field, so that an address typed at once lands.
    EXPECT_EQ(window().focusWidget(),
              this->screen<AccountLoginViewController>()->emailInputField()->textField());
    EXPECT_EQ(defaults.string(AppSettings::Key::organizationId), "acme");
    EXPECT_EQ(
        takeEvents(),
        (std::vector<Event>{{"Onboarding", "Enter organization ID", "Enter organization ID successful"}}));

    // Coming back ends the progress and empties the input.
    window().goBack();
    EXPECT_EQ(&screen, this->screen<WelcomeViewController>());
    EXPECT_FALSE(screen.isFetching());
    EXPECT_TRUE(input().textField()->isEnabled());
    EXPECT_EQ(text(), "");
}

TEST_F(WelcomeScreenTest, AMalformedIdentifierTurnsRedUntilAnEditMakesItValid) {
    WelcomeViewController& screen = welcome();
    type(input(), "ac me");
    QTest::mouseClick(screen.submitButton(), Qt::LeftButton);
    EXPECT_EQ(input().currentState(), InputState::invalid);
    EXPECT_FALSE(screen.submitButton()->isEnabled());
    EXPECT_TRUE(screen.validateRealtime());
    EXPECT_TRUE(tooltipShown());

    // Realtime validation leaves the text as typed but ignores white space around it.
    input().textField()->setText("acme");
    input().textField()->setCursorPosition(0);
    type(input(), " ");
    EXPECT_EQ(text(), " acme");
    EXPECT_EQ(input().currentState(), InputState::valid);
    EXPECT_TRUE(screen.submitButton()->isEnabled());
    input().textField()->setText("ac me");

    // Deleting the inner space makes it valid again.
    input().textField()->setCursorPosition(3);
    backspace(input());
    EXPECT_EQ(text(), "acme");
    EXPECT_EQ(input().currentState(), InputState::valid);
    EXPECT_TRUE(screen.submitButton()->isEnabled());
    EXPECT_FALSE(screen.validateRealtime());
    EXPECT_TRUE(backend.requests("GET", kMethodsPath).empty());
}

TEST_F(WelcomeScreenTest, TheFormCheckAcceptsOnlyAsciiLettersDigitsDotsUnderscoresAndHyphens) {
    WelcomeViewController& screen = welcome();
    struct Row {
        QString id;
        bool valid;
    };
    for (const Row& row : {Row{"acme!", false}, Row{"açme", false}, Row{"Acme_1.x-y", true}}) {
        SCOPED_TRACE(row.id.toStdString());
        input().textField()->clear();
        type(input(), row.id);
        endEditing(input());
        EXPECT_EQ(input().currentState(), row.valid ? InputState::valid : InputState::invalid);
        EXPECT_EQ(screen.submitButton()->isEnabled(), row.valid);
        EXPECT_EQ(tooltipShown(), !row.valid);
        input().tooltip()->dismiss();
        settleFades();
    }
    EXPECT_TRUE(backend.requests("GET", kMethodsPath).empty());
}

TEST_F(WelcomeScreenTest, EmptyOrBlankInputSendsNothing) {
    WelcomeViewController& screen = welcome();
    pressReturn(input());
    EXPECT_FALSE(screen.submitButton()->isEnabled());

    // Typing enables the button, deleting leaves it enabled; pressing it then sends nothing.
    type(input(), "a");
    backspace(input());
    EXPECT_TRUE(screen.submitButton()->isEnabled());
    QTest::mouseClick(screen.submitButton(), Qt::LeftButton);
    EXPECT_FALSE(screen.submitButton()->isEnabled());

    // Only spaces: trimmed away on leaving, the tooltip shows while the input keeps its look.
    type(input(), "   ");
    endEditing(input());
    EXPECT_EQ(text(), "");
    EXPECT_TRUE(tooltipShown());
    EXPECT_EQ(input().currentState(), InputState::valid);
    EXPECT_TRUE(screen.validateRealtime());
    platform::testing::drainMainQueue();
    EXPECT_TRUE(backend.requests("GET", kMethodsPath).empty());
}

TEST_F(WelcomeScreenTest, AnIdentifierPastedWithSpacesAfterARefusalIsLookedUpTrimmed) {
    backend.enqueue("GET", kMethodsPath, Answer::error(404, 1001, "no"));
    type(input(), "dmeo");
    pressReturn(input());
    waitForAnswer();
    ASSERT_TRUE(welcome().validateRealtime());

    // As pasted from a mail: the whole text replaced by the identifier with spaces around it.
    input().textField()->selectAll();
    type(input(), " demo \t");
    EXPECT_EQ(input().currentState(), InputState::valid);
    EXPECT_TRUE(welcome().submitButton()->isEnabled());
    backend.enqueue("GET", kMethodsPath, Answer::json(R"([{"method":"email_password"}])"));
    pressReturn(input());
    waitForAnswer();
    EXPECT_EQ(current(), Case::accountLogin);
    EXPECT_EQ(lookups().back(), (std::vector<std::string>{"demo"}));
    EXPECT_EQ(defaults.string(AppSettings::Key::organizationId), "demo");
}

// The backend's messages reach the member as the application's own text for their code.
TEST_F(WelcomeScreenTest, AnUnknownOrganizationShowsItsMessageAndTurnsTheInputRed) {
    WelcomeViewController& screen = welcome();
    takeEvents();
    backend.enqueue("GET", kMethodsPath, Answer::error(404, 1001, "<b>No</b> organization &amp; %1"));
    type(input(), "acme");
    pressReturn(input());
    waitForAnswer();
    EXPECT_EQ(current(), Case::welcome);
    EXPECT_TRUE(screen.errorView()->isVisible());
    EXPECT_EQ(banner(), QString::fromStdString(localized("API_1001")));
    EXPECT_EQ(input().currentState(), InputState::invalid);
    EXPECT_FALSE(screen.submitButton()->isEnabled());
    EXPECT_TRUE(screen.validateRealtime());
    EXPECT_TRUE(input().textField()->isEnabled());
    EXPECT_FALSE(defaults.string(AppSettings::Key::organizationId).has_value());
    EXPECT_EQ(
        takeEvents(),
        (std::vector<Event>{{"Onboarding", "Enter organization ID", "Enter organization ID unsuccessful"}}));

    // The next edit checks again at once.
    type(input(), "2");
    EXPECT_EQ(input().currentState(), InputState::valid);
    EXPECT_TRUE(screen.submitButton()->isEnabled());

    // A new look-up hides the banner.
    backend.enqueue("GET", kMethodsPath, Answer::json(R"([{"method":"okta"},{"method":"google"}])"));
    pressReturn(input());
    waitForAnswer();
    EXPECT_EQ(current(), Case::chooseLogin);
    EXPECT_EQ(defaults.string(AppSettings::Key::organizationId), "acme2");
}

// An edit hides the banner it answers, so a hint about the new text never shows beside it.
TEST_F(WelcomeScreenTest, AnEditHidesTheBannerAndTheHintShowsAlone) {
    WelcomeViewController& screen = welcome();
    for (const char* edit : {"2", " x"}) {
        SCOPED_TRACE(edit);
        input().textField()->clear();
        backend.enqueue("GET", kMethodsPath, Answer::error(404, 1001));
        type(input(), "acme");
        pressReturn(input());
        waitForAnswer();
        ASSERT_TRUE(screen.errorView()->isVisible());
        type(input(), edit);
        EXPECT_FALSE(screen.errorView()->isVisible());
        endEditing(input());
        EXPECT_EQ(tooltipShown(), std::string(edit) == " x");
        EXPECT_FALSE(screen.errorView()->isVisible());
    }
}

// The application font at `scale` times its size while it lives.
class ApplicationFontScale {
  public:
    explicit ApplicationFontScale(double scale) : saved_(QApplication::font()) {
        QFont larger = saved_;
        larger.setPointSizeF(saved_.pointSizeF() * scale);
        QApplication::setFont(larger);
    }
    ~ApplicationFontScale() { QApplication::setFont(saved_); }

  private:
    QFont saved_;
};

// The banner wraps its message at the column's width and grows to hold all of it, at the normal
// application font and at one half as large again.
TEST_F(WelcomeScreenTest, TheBannerShowsTheWholeMessage) {
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        const ApplicationFontScale font(scale);
        if (coordinator) {  // a new window with the font
            coordinator->finish();
            coordinator.reset();
            deletePostponed();
        }
        start();
        backend.enqueue("GET", kMethodsPath, Answer::error(404, 1001));
        type(input(), "acme");
        pressReturn(input());
        waitForAnswer();
        settleFades();
        const AttributedLabel& label = *welcome().errorView()->errorMessageView()->messageLabel();
        ASSERT_EQ(label.plainText(), "Organization not found. Check the organization ID and try again.");
        const QFontMetrics metrics(*label.attributedText().attributesAt(0).font);
        const QRect needed =
            metrics.boundingRect(QRect(0, 0, label.width(), 1000), Qt::TextWordWrap, label.plainText());
        EXPECT_GE(needed.height(), 2 * metrics.lineSpacing());  // it does wrap in the column
        EXPECT_LE(needed.height(), label.height());
        EXPECT_LE(needed.width(), label.width());
        // Nothing around it cuts it: each view lies inside the one that holds it.
        for (const QWidget* view = &label; view != &window(); view = view->parentWidget())
            EXPECT_TRUE(view->parentWidget()->rect().contains(view->geometry()))
                << view->metaObject()->className();
    }
}

TEST_F(WelcomeScreenTest, ATransportFailureShowsItsTextWithoutAnEvent) {
    WelcomeViewController& screen = welcome();
    takeEvents();
    backend.enqueue("GET", kMethodsPath, Answer::raw("<html>gateway</html>", 502, "text/html"));
    type(input(), "acme");
    pressReturn(input());
    waitForAnswer();
    EXPECT_TRUE(screen.errorView()->isVisible());
    EXPECT_FALSE(banner().isEmpty());
    EXPECT_EQ(input().currentState(), InputState::valid);
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(WelcomeScreenTest, LongIdentifiersAndMessagesStayText) {
    WelcomeViewController& screen = welcome();
    backend.enqueue("GET", kMethodsPath, Answer::error(404, 1001, std::string(2000, 'x') + "<script>"));
    input().textField()->setText(QString(1000, 'a'));
    pressReturn(input());
    waitForAnswer();
    EXPECT_EQ(lookups(), (std::vector<std::vector<std::string>>{{std::string(1000, 'a')}}));
    EXPECT_EQ(banner(), QString::fromStdString(localized("API_1001")));

    // A long malformed one is refused at once.
    input().textField()->setText(QString(999, 'a') + "!");
    pressReturn(input());
    EXPECT_TRUE(tooltipShown());
    EXPECT_EQ(lookups().size(), 1u);
    EXPECT_FALSE(screen.isFetching());
}

TEST_F(WelcomeScreenTest, TheHiddenPickerSwitchesTheBackend) {
    EnvironmentSelectorView& selector = *welcome().environmentSelectorView();
    // Hidden, the picker is not even made.
    EXPECT_EQ(selector.findChild<QComboBox*>(), nullptr);
    EXPECT_FALSE(selector.picker()->isVisible());
    // Its switch draws nothing, pressed or not, over whatever is behind it.
    for (bool down : {false, true}) {
        selector.invisibleButton()->setDown(down);
        QImage drawn(selector.invisibleButton()->size(), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        selector.invisibleButton()->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_EQ(drawn, [&] {
            QImage none(drawn.size(), drawn.format());
            none.fill(Qt::transparent);
            return none;
        }()) << "pressed: " << down;
    }
    selector.invisibleButton()->setDown(false);
    for (int i = 0; i < 6; ++i) QTest::mouseClick(selector.invisibleButton(), Qt::LeftButton);
    EXPECT_TRUE(selector.picker()->isVisible());
    selector.picker()->setCurrentIndex(1);
    emit selector.picker()->activated(1);
    EXPECT_EQ(api->environment(), Environment::test);
    EXPECT_EQ(defaults.string(AppSettings::Key::environment), "test");
}

}  // namespace
}  // namespace orbis
