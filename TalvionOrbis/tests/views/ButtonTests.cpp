// The button family: the primary button's plates, title and logging, the secondary button's title
// colour, the submit button's image and the navigation pair.
#include <functional>

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "Common/Views/Buttons/CheckButton.h"
#include "Common/Views/Buttons/LinkButton.h"
#include "Common/Views/Buttons/NavigationControls.h"
#include "Common/Views/Buttons/PrimaryButton.h"
#include "Common/Views/Buttons/SecondaryButton.h"
#include "Common/Views/Buttons/SubmitButton.h"
#include "Common/Views/Buttons/SubmitButtonImageView.h"
#include "Common/Views/FocusRing.h"
#include "Common/Views/LoginButtonsStackView/LoginMethodButton.h"
#include "Common/Views/Palette.h"
#include "Common/Views/Spinner.h"
#include "ControlTestSupport.h"
#include "LoggerTestSupport.h"

namespace orbis {
namespace {

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int occurrences(const std::string& text, const std::string& needle) {
    int count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

class PrimaryButtonTest : public ::testing::Test {
  protected:
    // The window is left hidden, because one test looks at the button before it is on screen; the
    // others show it themselves. The layout gives the button to the window, which deletes it.
    PrimaryButtonTest() {
        window.resize(240, 80);
        auto* layout = new QVBoxLayout(&window);
        button = new PrimaryButton;
        button->setTitle("Continue");
        layout->addWidget(button);
    }
    // Grabs a new image on each call, so it shows the state at that moment and has to be called
    // again after a change.
    QColor platePixel() {
        const QImage image = testing::grabImage(*button);
        return image.pixelColor(6, image.height() / 2);  // inside the plate, clear of the title
    }
    // Reads the colour at the first character and dereferences it unchecked, so the title must not
    // be empty and must carry a colour.
    QColor titleColor() const {
        return *button->titleLabel()->attributedText().attributesAt(0).foregroundColor;
    }

    QWidget window;
    PrimaryButton* button;
};

TEST_F(PrimaryButtonTest, DisabledShowsTheInactivePlateAndAFaintTitlePressedOrNot) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(button->currentImageName(), "PrimaryButtonActive");
    EXPECT_TRUE(testing::near(platePixel(), QColor(42, 133, 255), 4));
    EXPECT_EQ(titleColor(), QColor(Qt::white));

    // Press and release are sent separately, so the held state can be looked at in between.
    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_EQ(button->currentImageName(), "PrimaryButtonHighlighted");
    EXPECT_TRUE(testing::near(platePixel(), QColor(24, 98, 201), 4));
    QTest::mouseRelease(button, Qt::LeftButton);
    EXPECT_EQ(button->currentImageName(), "PrimaryButtonActive");

    button->setEnabled(false);
    for (const bool down : {false, true}) {
        SCOPED_TRACE(down);
        // Set directly, because a disabled button ignores the mouse and could not be pressed down
        // that way. The inactive plate must win over the pressed one.
        button->setDown(down);
        // Paints at once instead of queuing an update, so the checks see the look that belongs to
        // this state.
        button->repaint();
        EXPECT_EQ(button->currentImageName(), "PrimaryButtonInactive");
        EXPECT_TRUE(testing::near(platePixel(), QColor(64, 70, 80), 4));
        // rgb() leaves the alpha out, so this compares the hue alone and the next line the
        // faintness. The margin there covers rounding: 0.16 stored in eight bits is 41/255, about
        // 0.1608.
        EXPECT_EQ(titleColor().rgb(), QColor(Qt::white).rgb());
        EXPECT_NEAR(titleColor().alphaF(), 0.16, 0.002);
    }
}

TEST_F(PrimaryButtonTest, GetsItsPlateOnlyInAWindowAndLogsOnlyChangesOfLook) {
    EXPECT_FALSE(button->currentImageName().has_value());
    // The log can already hold lines from earlier tests, so later counts are compared with this
    // one and not with zero.
    const int before = occurrences(testing::logFileContent(), "[DEBUG] Should draw");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(button->currentImageName(), "PrimaryButtonActive");
    // The look stays the same through these repaints, so together with the first showing they may
    // add a single line.
    for (int i = 0; i < 5; ++i) button->repaint();
    std::string log = testing::logFileContent();
    const int shown = occurrences(log, "[DEBUG] Should draw");
    EXPECT_EQ(shown, before + 1);
    // Compared over the whole log: each announced drawing must also have been carried out.
    EXPECT_EQ(occurrences(log, "[DEBUG] Will draw"), occurrences(log, "[DEBUG] Should draw"));

    button->setEnabled(false);
    // Disabling changes the look, so this one repaint must add exactly one more line.
    button->repaint();
    EXPECT_EQ(occurrences(testing::logFileContent(), "[DEBUG] Should draw"), shown + 1);
}

TEST_F(PrimaryButtonTest, TheTitleReadsBackExactlyAndTheSpinnerTakesItsPlace) {
    // An ordinary title, an empty one, and one with markup and an invisible right-to-left mark.
    // The last would come back changed if the title were trimmed, cleaned or read as rich text.
    for (const QString& title : {QString("Sign in"), QString(), QString::fromUtf8("<b>x</b> \xE2\x80\x8F")}) {
        button->setTitle(title);
        EXPECT_EQ(button->title(), title);
        EXPECT_TRUE(button->text().isEmpty());  // the native title never shows
        EXPECT_EQ(button->titleLabel()->plainText(), title);
    }

    button->setTitle("Continue");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The indicator is told which view to replace: it hides the title and centres the spinner on
    // it, inside the button. hide() has to bring the title back, or the button would stay blank.
    button->progressIndicator().show(*button->titleLabel());
    Spinner* spinner = button->progressIndicator().spinner();
    ASSERT_NE(spinner, nullptr);
    EXPECT_FALSE(button->titleLabel()->isVisible());
    EXPECT_EQ(spinner->parentWidget(), button);
    EXPECT_EQ(spinner->geometry().center(), button->titleLabel()->geometry().center());
    EXPECT_EQ(*spinner->tintColor(), QColor(Qt::white));
    button->progressIndicator().hide();
    EXPECT_TRUE(button->titleLabel()->isVisible());
}

TEST(SecondaryButton, ANewTitleColourShowsAtTheNextTitle) {
    SecondaryButton button;
    // Looks the colour up afresh on each call, from the first character of the current title.
    auto color = [&] { return *button.attributedTitle().attributesAt(0).foregroundColor; };
    button.setTitle("Resend");
    EXPECT_EQ(color(), Palette::white80());
    // The colour is only remembered here. It is part of the attributed title, which is built in
    // setTitle, so the title already shown keeps its old colour.
    button.setTitleColor(Palette::blue());
    EXPECT_EQ(color(), Palette::white80());
    // The text is the same as before on purpose: setTitle must rebuild the title even then, or the
    // new colour would never appear.
    button.setTitle("Resend");
    EXPECT_EQ(color(), Palette::blue());
    EXPECT_EQ(button.title(), "Resend");
}

TEST(CheckButton, DrawsItsPlateUnderTheTitle) {
    CheckButton button;
    button.setTitle("Copy");
    EXPECT_TRUE(button.hasBackground());
    // There is no layout to size the button, so it takes its own hint, which must allow for at
    // least 120 by 28.
    button.resize(button.sizeHint());
    EXPECT_GE(button.width(), 120);
    EXPECT_GE(button.height(), 28);
}

TEST(SubmitButton, StartsInactiveWhateverItsStateThenFollowsIt) {
    SubmitButton button;
    // Enabled and yet showing the inactive image: the image doesn't follow the state until
    // setEnabled is called or the state changes.
    ASSERT_TRUE(button.isEnabled());
    ASSERT_NE(button.imageView(), nullptr);
    EXPECT_EQ(button.imageView()->geometry(), QRect(0, 0, 16, 16));
    EXPECT_EQ(button.imageView()->imageName(), "SubmitButtonInactiveImage");
    // The button is enabled already, and QWidget sends no change event when the value stays the
    // same. The call itself must therefore switch the image.
    button.setEnabled(true);
    EXPECT_EQ(button.imageView()->imageName(), "SubmitButtonActiveImage");
    button.setEnabled(false);
    EXPECT_EQ(button.imageView()->imageName(), "SubmitButtonInactiveImage");

    // A parent's change reaches it too.
    QWidget screen;
    // Disabling a parent disables its children without calling their setEnabled, so this path
    // depends on the change event. The child was not disabled itself, so enabling the parent
    // brings it back.
    auto* child = new SubmitButton(&screen);
    child->setEnabled(true);
    screen.setEnabled(false);
    EXPECT_EQ(child->imageView()->imageName(), "SubmitButtonInactiveImage");
    screen.setEnabled(true);
    EXPECT_EQ(child->imageView()->imageName(), "SubmitButtonActiveImage");
}

TEST(NavigationControls, PressesCallTheirClosuresOnlyWhenSet) {
    NavigationControls controls;
    controls.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&controls));
    EXPECT_EQ(controls.backButton()->geometry(), QRect(0, 0, 18, 18));
    // The first button ends at 18 and the second starts at 22, which leaves a gap of 4.
    EXPECT_EQ(controls.forwardButton()->geometry(), QRect(22, 0, 18, 18));
    QTest::mouseClick(controls.backButton(), Qt::LeftButton);  // nothing set: nothing happens
    QTest::mouseClick(controls.forwardButton(), Qt::LeftButton);

    int back = 0, forward = 0;
    controls.onGoBack = [&] { ++back; };
    controls.onGoForward = [&] { ++forward; };
    QTest::mouseClick(controls.backButton(), Qt::LeftButton);
    EXPECT_EQ(back, 1);
    EXPECT_EQ(forward, 0);
    QTest::mouseClick(controls.forwardButton(), Qt::LeftButton);
    EXPECT_EQ(forward, 1);
    // The closure is still set, so the count staying at 1 comes from the disabled button ignoring
    // the click.
    controls.backButton()->setEnabled(false);
    QTest::mouseClick(controls.backButton(), Qt::LeftButton);
    EXPECT_EQ(back, 1);
}

// One kind of button for the ring test. `make` builds a new button without a parent on each call,
// and the layout it is added to takes ownership.
struct FocusCase {
    const char* name;
    std::function<QAbstractButton*()> make;
};

// googletest finds this by its name and namespace and uses it to show the parameter in messages;
// without it, the struct would appear as raw bytes.
void PrintTo(const FocusCase& c, std::ostream* os) {
    *os << c.name;
}

class FocusRingTest : public ::testing::TestWithParam<FocusCase> {};

// The button as the window shows it.
QImage shown(QWidget& window, QAbstractButton& button) {
    // Grabs the whole window and cuts out the button's area, so the background and anything drawn
    // over the button are part of the picture. Grabbing the button alone would miss them.
    return window.grab().toImage().copy(QRect(button.mapTo(&window, QPoint()), button.size()));
}

// Each channel may be off by up to 8, which allows for a ring pixel that is slightly blended with
// what lies beneath it.
bool isRingBlue(const QColor& seen) {
    return std::abs(seen.red() - FocusRing::color().red()) <= 8 &&
           std::abs(seen.green() - FocusRing::color().green()) <= 8 &&
           std::abs(seen.blue() - FocusRing::color().blue()) <= 8;
}

// Every control that draws itself shows a ring while Tab has given it the focus, above its child
// views; a click's focus, or none, leaves it as it was.
TEST_P(FocusRingTest, AKeyboardFocusShowsARingAndAClickDoesNot) {
    QWidget window;
    window.resize(320, 120);
    // A fixed, filled background keeps the area around and behind the button the same in every
    // grab, so images can be compared pixel by pixel.
    window.setAutoFillBackground(true);
    QPalette dark = window.palette();
    dark.setColor(QPalette::Window, QColor(36, 42, 51));
    window.setPalette(dark);
    auto* layout = new QVBoxLayout(&window);
    // Takes the focus first and stands before the button in the tab order, so a single Tab leads
    // to the button.
    auto* before = new QLineEdit;
    layout->addWidget(before);
    QAbstractButton* button = GetParam().make();
    // Aligned left, the button keeps its own size instead of being stretched over the width of the
    // window.
    layout->addWidget(button, 0, Qt::AlignLeft);
    window.show();
    window.activateWindow();
    // A widget has the focus only while its window is active, so the focus checks below would fail
    // without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    before->setFocus(Qt::OtherFocusReason);
    // The look without focus, which both later comparisons must match exactly.
    const QImage plain = shown(window, *button);

    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_TRUE(button->hasFocus()) << "Tab reaches it";
    const QImage ringed = shown(window, *button);
    EXPECT_NE(ringed, plain);
    // Samples one pixel in from the edge, at the middle of the top and of the left side, so a ring
    // drawn on one side only would fail.
    EXPECT_TRUE(isRingBlue(ringed.pixelColor(button->width() / 2, 1)));
    EXPECT_TRUE(isRingBlue(ringed.pixelColor(1, button->height() / 2)));

    // Focus first leaves the button, which must remove the ring completely; then it returns by
    // mouse, which must not bring the ring back. The reason passed along makes the difference, not
    // the focus as such.
    before->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(shown(window, *button), plain);
    button->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(shown(window, *button), plain);
}

// The last argument names each test after its case, so the names have to be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Buttons, FocusRingTest,
                         ::testing::Values(FocusCase{"primary",
                                                     [] {
                                                         auto* b = new PrimaryButton;
                                                         b->setTitle("Continue");
                                                         // Given a width of its own, since the left alignment
                                                         // in the test would not stretch it.
                                                         b->setFixedWidth(200);
                                                         return b;
                                                     }},
                                           FocusCase{"secondary",
                                                     [] {
                                                         auto* b = new SecondaryButton;
                                                         b->setTitle("Cancel");
                                                         return b;
                                                     }},
                                           FocusCase{"check",
                                                     [] {
                                                         auto* b = new CheckButton;
                                                         b->setTitle("Check again");
                                                         return b;
                                                     }},
                                           FocusCase{"link",
                                                     [] {
                                                         return new LinkButton("Resend code",
                                                                               "SF Pro Text Regular", 12,
                                                                               QSize(140, 20));
                                                     }},
                                           FocusCase{"submit", [] { return new SubmitButton; }},
                                           FocusCase{"loginMethod",
                                                     [] {
                                                         auto* b = new LoginMethodButton;
                                                         // The size is set here, so the sampled edge points
                                                         // don't depend on a title or a size hint.
                                                         b->setFixedSize(240, 40);
                                                         return b;
                                                     }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orbis
