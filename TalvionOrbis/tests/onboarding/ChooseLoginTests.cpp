// The sign-in method choice: its title and description, one button per method as the table draws
// it, replacing the buttons, what a press asks for, the buttons' title indent, and screenshots.
#include <filesystem>
#include <memory>

#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

#include "Common/Views/ImageLayerView.h"
#include "Common/Views/LoginButtonsStackView/LoginButtonsStackView.h"
#include "Common/Views/Palette.h"
#include "Common/Views/RadialGradientView.h"
#include "Onboarding/ChooseLoginViewController.h"
#include "Onboarding/NavigationWindow.h"
#include "OnboardingTestSupport.h"
#include "Shared/API/OrganizationStore.h"
#include "screenshots/Screenshots.h"

namespace orbis {
namespace {

using namespace orbis::testing;

// The font families the screenshot comparison is told it requires.
const std::vector<screenshots::RequiredFont> kFonts{{"Inter", "fonts-inter"},
                                                    {"Inter Display", "fonts-inter"}};

// Reports whatever id a test has put in, and nothing until then. Set id before making the screen
// that should show it.
struct FixedOrganization final : OrganizationStore {
    std::optional<std::string> organizationId() const override { return id; }
    std::optional<std::string> id;
};

// Keeps the sign-in requests in the order of the presses, each with its forced flag, and ignores
// the other calls.
struct RecordingNavigation final : OnboardingNavigationDelegate {
    void showLoginOptions(const std::vector<AuthMethod>&) override {}
    void showLogin(AuthMethod method, bool forceLogin) override { logins.push_back({method, forceLogin}); }
    void showVPNProfile() override {}
    void popToLastLoginScreen() override {}
    void finish() override {}
    std::vector<std::pair<AuthMethod, bool>> logins;
};

class ChooseLoginTest : public ::testing::Test {
  protected:
    // Widgets waiting for deletion are removed here, while the fixture's members still exist, so
    // none of them lingers into the next test.
    ~ChooseLoginTest() override { deletePostponed(); }

    // The screen gets the fixture's organization and navigation, so it must not outlive the
    // fixture. A test can take the delegate away by resetting navigation, which depends on the
    // screen not keeping it alive.
    std::unique_ptr<ChooseLoginViewController> make(std::vector<AuthMethod> methods) {
        auto screen = std::make_unique<ChooseLoginViewController>(std::move(methods), organization);
        screen->delegate = navigation;
        return screen;
    }

    FixedOrganization organization;
    std::shared_ptr<RecordingNavigation> navigation = std::make_shared<RecordingNavigation>();
};

TEST_F(ChooseLoginTest, TitledWithTheRememberedOrganization) {
    EXPECT_EQ(make({})->signInText()->text(), "") << "nothing remembered: the format gets the empty text";
    // Holds both markup and a placeholder. The title must show them as they are: no bold text, and
    // "%2" neither replaced nor dropped.
    organization.id = "acme-<b>corp</b> %2";
    auto screen = make({});
    EXPECT_EQ(screen->organizationId, organization.id);
    EXPECT_EQ(screen->signInText()->text(), "acme-<b>corp</b> %2");
    EXPECT_EQ(screen->signInText()->textFormat(), Qt::PlainText);
    EXPECT_EQ(screen->signInText()->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(screen->descriptionText()->text(), "Choose your preferred sign-in method");
    EXPECT_EQ(screen->descriptionText()->palette().color(QPalette::WindowText), Palette::white60());
    EXPECT_TRUE(screen->stackView()->arrangedButtons().empty());
    // An empty list of methods still counts as a list that was set, which differs from buttons
    // that were never set.
    EXPECT_TRUE(screen->stackView()->buttons().has_value());
}

TEST_F(ChooseLoginTest, TheGradientAndTheSideImage) {
    auto screen = make({AuthMethod::okta});
    ASSERT_NE(screen->sideImage(), nullptr);
    EXPECT_EQ(screen->sideImage()->geometry(), QRect(0, 23, 260, 420));
    ASSERT_TRUE(screen->sideImage()->image());
    // The picture has the same size as the view that shows it, so it is drawn without scaling.
    EXPECT_EQ(screen->sideImage()->image()->size(), QSize(260, 420)) << "AccountLoginImage";
    ASSERT_NE(screen->gradient(), nullptr);
    EXPECT_EQ(screen->gradient()->layer().colors, (std::vector<QColor>{Palette::white8(), Palette::clear()}));
    screen->resize(500, 350);
    // Qt may hold back the resize of a hidden widget until it is shown, so the gradient's new size
    // is read only after this.
    screen->show();
    EXPECT_EQ(screen->gradient()->geometry(), QRect(0, 0, 500, 350));
}

TEST_F(ChooseLoginTest, OneButtonPerMethodAsTheTableDrawsIt) {
    auto screen = make({AuthMethod::okta, AuthMethod::account});
    const auto buttons = screen->stackView()->arrangedButtons();
    ASSERT_EQ(buttons.size(), 2u);

    EXPECT_EQ(buttons[0]->title(), "Sign in with Okta");
    EXPECT_EQ(buttons[0]->titleColor, QColor(Qt::white));
    EXPECT_EQ(buttons[0]->arrowView(), nullptr);
    ASSERT_NE(buttons[0]->backgroundView(), nullptr);
    EXPECT_EQ(buttons[0]->backgroundView()->geometry(), QRect(0, 0, 222, 28));
    ASSERT_NE(buttons[0]->iconView(), nullptr);
    // With 6 pixels above and below its 16, the icon is centred in the button's height of 28.
    EXPECT_EQ(buttons[0]->iconView()->geometry(), QRect(8, 6, 16, 16));

    EXPECT_EQ(buttons[1]->title(), "Sign in with password");
    EXPECT_EQ(buttons[1]->titleColor, QColor(Qt::white));
    ASSERT_NE(buttons[1]->arrowView(), nullptr);
    // One pixel on the arrow's stroke tells the two pictures apart: red is 255 in the light arrow
    // and 36 in the dark one.
    EXPECT_EQ(buttons[1]->arrowView()->image()->pixelColor(12, 9).red(), 255) << "the light arrow";
    EXPECT_EQ(buttons[1]->arrowView()->size(), QSize(18, 18));
    EXPECT_EQ(buttons[1]->arrowView()->geometry().top(), 5);
    // QRect::right() is the last pixel inside, hence the added one. In a button 222 wide, the
    // 18-pixel arrow covers 199 to 216 and leaves 5 pixels free at the edge.
    EXPECT_EQ(buttons[1]->arrowView()->geometry().right() + 1, buttons[1]->width() - 5);

    const auto models = *screen->stackView()->buttons();
    for (std::size_t i = 0; i < models.size(); ++i) {
        // Model index and button tag both equal the position in the list. That is how a press
        // finds its model, so they have to stay in step.
        EXPECT_EQ(models[i]->index, static_cast<int>(i));
        EXPECT_EQ(models[i]->titleAlignment, TextAlignment::center);
        EXPECT_EQ(buttons[i]->tag, static_cast<int>(i));
        EXPECT_EQ(buttons[i]->height(), 28);
    }
    // These two methods are not on the screen above, so their models are read directly.
    EXPECT_EQ(ChooseLoginViewController::buttonModel(AuthMethod::google)->titleColor, Palette::gray());
    EXPECT_EQ(ChooseLoginViewController::buttonModel(AuthMethod::azureAD)->arrowStyle,
              LoginMethodButton::ArrowStyle::none);
}

TEST_F(ChooseLoginTest, APressAsksForThatMethodsForcedSignIn) {
    // The same method may appear twice, and each entry gets its own button. The third one is kept
    // for the press without a delegate.
    auto screen = make({AuthMethod::azureAD, AuthMethod::google, AuthMethod::google});
    auto buttons = screen->stackView()->arrangedButtons();
    // Pressed against the order of the list, so the record shows that each button asks for its own
    // method.
    buttons[1]->click();
    buttons[0]->click();
    EXPECT_EQ(navigation->logins, (std::vector<std::pair<AuthMethod, bool>>{{AuthMethod::google, true},
                                                                            {AuthMethod::azureAD, true}}));
    // Without a delegate a press does nothing.
    navigation.reset();
    buttons[2]->click();
}

TEST_F(ChooseLoginTest, SettingButtonsAgainReplacesThemWithTagsFromZero) {
    LoginButtonsStackView stack;
    int clicks = 0;
    std::vector<std::shared_ptr<ButtonModel>> first;
    for (int i = 0; i < 3; ++i) {
        auto model = std::make_shared<ButtonModel>();
        // Deliberately far from 0 to 2, so numbering carried over from the first list would show
        // up in the second.
        model->index = 40 + i;
        model->title = QString("First %1").arg(i);
        first.push_back(model);
    }
    stack.setButtons(first);
    // A QPointer turns null when its object is deleted, which lets the test see that the replaced
    // button is really gone and not just hidden.
    QPointer<LoginMethodButton> old = stack.arrangedButtons()[2];

    auto second = std::make_shared<ButtonModel>();
    second->title = "Second";
    second->onClick = [&] { ++clicks; };
    auto silent = std::make_shared<ButtonModel>();  // no onClick
    stack.setButtons({silent, second});
    // Replaced buttons are deleted later rather than on the spot, so the pending deletions have to
    // run before the check.
    deletePostponed();
    EXPECT_TRUE(old.isNull());
    const auto buttons = stack.arrangedButtons();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[1]->tag, 1);
    EXPECT_EQ(buttons[1]->title(), "Second");
    EXPECT_EQ(second->index, 1);
    EXPECT_EQ(silent->index, 0);
    // A model without a handler makes the press do nothing. Only the second press counts, so
    // clicks is 1 and not 2.
    buttons[0]->click();
    buttons[1]->click();
    EXPECT_EQ(clicks, 1);

    // A tag outside the models is ignored.
    LoginMethodButton stray;
    // With two models the valid tags are 0 and 1, so 2 is the first one past the end and -1 lies
    // just before the start.
    stray.tag = 2;
    stack.didTapButton(stray);
    stray.tag = -1;
    stack.didTapButton(stray);
    EXPECT_EQ(clicks, 1);

    // A press that replaces the buttons from inside their own click.
    second->onClick = [&] { stack.setButtons({}); };
    // The handler was changed after setButtons(), so the stack must share the model and not copy
    // it. The pressed button is removed during its own click and has to survive until the click
    // returns, which is why deletion is postponed. The local second keeps the running handler
    // alive after the stack lets go of its model.
    buttons[1]->click();
    EXPECT_TRUE(stack.arrangedButtons().empty());
    EXPECT_TRUE(stack.buttons()->empty());
}

TEST_F(ChooseLoginTest, LeftAlignedTitlesStartAfterTheIcon) {
    LoginMethodButton button;
    EXPECT_EQ(button.titleColor, Palette::gray());
    EXPECT_EQ(button.titleAlignment, TextAlignment::left);
    button.setTitle("Sign in");
    auto style = button.attributedTitle().paragraphStyle();
    ASSERT_TRUE(style);
    // The icon ends at 24 (8 plus a width of 16), so an indent of 33 starts the title 9 pixels
    // after it.
    EXPECT_EQ(style->firstLineHeadIndent, 33.0);
    EXPECT_EQ(button.attributedTitle().attributesAt(0).foregroundColor, Palette::gray());

    button.configure(std::nullopt, std::nullopt, "Centred", Qt::white, TextAlignment::center,
                     LoginMethodButton::ArrowStyle::dark);
    style = button.attributedTitle().paragraphStyle();
    ASSERT_TRUE(style);
    // A centred title must have no indent, which would push it off the middle. This also shows
    // that the indent from the earlier left alignment does not remain.
    EXPECT_FALSE(style->firstLineHeadIndent);
    EXPECT_EQ(button.backgroundView(), nullptr) << "no image, no background";
    EXPECT_EQ(button.iconView(), nullptr);
    ASSERT_NE(button.arrowView(), nullptr);
    EXPECT_EQ(button.arrowView()->image()->pixelColor(12, 9), QColor(36, 42, 51)) << "the dark arrow";
}

// The choice screen as the window shows it: 500 × 350 on the window's background.
void expectScreenshot(std::vector<AuthMethod> methods, const char* file) {
    // Declared first and so destroyed last: the data source and the screen it builds refer to this
    // store until the window is gone.
    FixedOrganization organization;
    organization.id = "acme-corporation";
    auto screens = std::make_shared<FakeScreens>(std::set<Screen::Case>{Screen::Case::chooseLogin});
    // Builds the real choice screen from the methods carried by the requested screen and has no
    // widget for any other.
    struct ChoiceSource final : NavigationWindowDataSource {
        explicit ChoiceSource(OrganizationStore& store) : store(store) {}
        QWidget* viewController(const Screen& screen) override {
            const auto* choice = screen.as<Screen::ChooseLogin>();
            return choice ? new ChooseLoginViewController(choice->authMethods, store) : nullptr;
        }
        OrganizationStore& store;
    };
    auto source = std::make_shared<ChoiceSource>(organization);
    NavigationWindow window;
    // The source has to be added before show(), which needs it to get the widget for the screen.
    window.dataSources.add(source);
    window.show(Screen::chooseLogin(std::move(methods)));
    // Stops here if the window got no content, since the comparison below dereferences it.
    ASSERT_NE(window.contentView(), nullptr);
    EXPECT_TRUE(screenshots::widgetMatchesReference(
        *window.contentView(), std::filesystem::path(ORBIS_ONBOARDING_REFERENCES) / file, kFonts));
}

TEST_F(ChooseLoginTest, ScreenshotWithFourMethods) {
    // Uses a different order from the other tests and mixes buttons with and without an arrow in
    // one picture.
    expectScreenshot({AuthMethod::google, AuthMethod::account, AuthMethod::azureAD, AuthMethod::okta},
                     "ChooseLoginFourMethods.png");
}

TEST_F(ChooseLoginTest, ScreenshotWithoutMethods) {
    // Without buttons, the picture covers what remains: title, description, gradient and side
    // image.
    expectScreenshot({}, "ChooseLoginNoMethods.png");
}

}  // namespace
}  // namespace orbis
