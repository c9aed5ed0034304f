// The controls' logic without widgets: border looks, the tooltip's fades and retries on a manual
// clock, the primary button's looks, the checkbox's press tracking and the dropdown's title cut.
#include <gtest/gtest.h>

#include "Common/Views/Buttons/PrimaryButtonLook.h"
#include "Common/Views/Checkbox/CheckboxPressTracker.h"
#include "Common/Views/Dropdown/TruncatedTitle.h"
#include "Common/Views/TextInput/TextInputAppearance.h"
#include "Common/Views/Tooltip/TooltipPresentation.h"
#include "dispatch/DispatchQueue.h"
#include "testing/ManualScheduler.h"

namespace orbis {
namespace {

using namespace std::chrono_literals;

// An invalid state decides the border alone, so focus changes nothing there. Only a valid input
// switches between the thin idle line and the full one.
TEST(TextInputAppearance, BorderFollowsStateThenFocus) {
    struct Case {
        const char* name;
        InputState state;
        bool focused;
        double width;
        QColor color;
    };
    QColor black20(0, 0, 0);
    // An alpha of 0.2 is 51 of 255 once read back through rgba().
    black20.setAlphaF(0.2f);
    const Case cases[] = {
        {"invalid idle", InputState::invalid, false, 1.0, QColor(255, 83, 83)},
        {"invalid focused stays red", InputState::invalid, true, 1.0, QColor(255, 83, 83)},
        {"valid focused", InputState::valid, true, 1.0, QColor(42, 133, 255)},
        {"valid idle", InputState::valid, false, 0.5, black20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BorderLook look = TextInputAppearance::border(c.state, c.focused);
        EXPECT_DOUBLE_EQ(look.width, c.width);
        // Compares eight bits for each channel, alpha included, so the way a colour was built
        // doesn't matter.
        EXPECT_EQ(look.color.rgba(), c.color.rgba());
    }
    EXPECT_EQ(TextInputAppearance::trailingInset(false), 10);
    EXPECT_EQ(TextInputAppearance::trailingInset(true), 32);
}

class TooltipPresentationTest : public ::testing::Test {
  protected:
    // Declared before the presentation, so it is built first and outlives it. The presentation
    // cancels its pending work on this scheduler when it goes.
    platform::testing::ManualScheduler scheduler;
    TooltipPresentation presentation{scheduler, platform::DispatchQueue::main()};
    // Counts how often a finished dismissal asks for the tooltip to be taken away.
    int removals = 0;
    void SetUp() override {
        presentation.onRemove = [this] { ++removals; };
    }
};

TEST_F(TooltipPresentationTest, FadesInFromZeroAndOutOnTheClock) {
    ASSERT_TRUE(presentation.beginShow(nullptr));
    // The tooltip counts as shown from the start, while its alpha is still zero.
    EXPECT_TRUE(presentation.isShown());
    EXPECT_DOUBLE_EQ(presentation.alpha(), 0.0);
    scheduler.advance(100ms);
    EXPECT_NEAR(presentation.alpha(), 0.5, 1e-9);
    scheduler.advance(100ms);
    EXPECT_DOUBLE_EQ(presentation.alpha(), 1.0);
    EXPECT_FALSE(presentation.isFading());

    presentation.dismiss();
    EXPECT_TRUE(presentation.dismissIsInProgress());
    scheduler.advance(50ms);
    EXPECT_NEAR(presentation.alpha(), 0.75, 1e-9);
    presentation.dismiss();  // a second dismissal changes nothing: the first ends on time
    // Adds up to 200 ms since the first dismissal. Had the second one restarted the fade, it would
    // still be running here.
    scheduler.advance(150ms);
    EXPECT_EQ(removals, 1);
    EXPECT_FALSE(presentation.dismissIsInProgress());
    EXPECT_FALSE(presentation.isShown());
    EXPECT_DOUBLE_EQ(presentation.alpha(), 0.0);
    // A finished fade leaves no tick behind on the scheduler.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

// Counted from the first show, the dismissal starts at 200 ms and the request comes at 300. The
// dismissal ends at 400 and the retry runs at 500, which is 200 ms after the request rather than
// at the end of the fade.
TEST_F(TooltipPresentationTest, AShowDuringADismissalIsTriedAgainTwoTenthsLater) {
    ASSERT_TRUE(presentation.beginShow(nullptr));
    scheduler.advance(200ms);
    presentation.dismiss();
    scheduler.advance(100ms);

    int shown = 0;
    // Passes itself as the retry, so the later attempt goes through the same check and could be
    // put off again. It needs a name and has to outlive the retry, because it captures itself by
    // reference.
    std::function<void()> ask = [&] {
        if (presentation.beginShow(ask)) ++shown;
    };
    ask();
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(presentation.pendingRetries(), 1u);
    scheduler.advance(100ms);  // the dismissal ends; the retry is due later
    EXPECT_EQ(removals, 1);
    EXPECT_FALSE(presentation.dismissIsInProgress());
    EXPECT_EQ(shown, 0);
    scheduler.advance(100ms);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(presentation.isShown());
    // The retry starts a new fade from zero.
    EXPECT_DOUBLE_EQ(presentation.alpha(), 0.0);
    EXPECT_EQ(presentation.pendingRetries(), 0u);
}

// Dismissing a hidden tooltip must not make it flash up: the alpha is zero both right away and
// after the time of a fade.
TEST_F(TooltipPresentationTest, DismissWhenHiddenEndsWithNoDismissalInProgress) {
    presentation.dismiss();
    EXPECT_DOUBLE_EQ(presentation.alpha(), 0.0);
    scheduler.advance(200ms);
    EXPECT_FALSE(presentation.dismissIsInProgress());
    EXPECT_DOUBLE_EQ(presentation.alpha(), 0.0);
}

TEST(TooltipPresentation, DestroyedMidFadeLeavesNothingToRun) {
    platform::testing::ManualScheduler scheduler;
    int retries = 0;
    {
        // The inner scope ends the presentation before the scheduler, so what it leaves on the
        // scheduler can be counted.
        TooltipPresentation presentation(scheduler, platform::DispatchQueue::main());
        ASSERT_TRUE(presentation.beginShow(nullptr));
        presentation.dismiss();
        // Refused because the dismissal is under way, which queues the retry. Of the two pending
        // jobs, that leaves one for the fade.
        EXPECT_FALSE(presentation.beginShow([&] { ++retries; }));
        EXPECT_EQ(scheduler.pendingCount(), 2u);
    }
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    // Runs the clock well past both due times, since a job that survived would raise the count.
    scheduler.advance(1s);
    EXPECT_EQ(retries, 0);
}

TEST(PrimaryButtonLook, DisabledWinsOverPressed) {
    struct Case {
        bool enabled, highlighted;
        const char* image;
        double titleAlpha;
    };
    // The last two rows share one look: once the button is disabled, being pressed no longer
    // matters.
    const Case cases[] = {
        {true, false, "PrimaryButtonActive", 1.0},
        {true, true, "PrimaryButtonHighlighted", 1.0},
        {false, false, "PrimaryButtonInactive", 0.16},
        {false, true, "PrimaryButtonInactive", 0.16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image + std::string(c.highlighted ? " pressed" : ""));
        const PrimaryButtonLook look{c.enabled, c.highlighted, true};
        EXPECT_EQ(look.imageName().toStdString(), c.image);
        // The tolerance also admits an alpha rounded to eight bits: 0.16 becomes 41 / 255, about
        // 0.1608.
        EXPECT_NEAR(look.titleColorFor().alphaF(), c.titleAlpha, 0.002);
        // rgb() leaves the alpha out, so this checks the colour alone.
        EXPECT_EQ(look.titleColorFor().rgb(), QColor(Qt::white).rgb());
    }
    // Compares addresses: the function has to return a reference to one shared object, not build a
    // new one for each call.
    EXPECT_EQ(&PrimaryButtonLook::titleColor(), &PrimaryButtonLook::titleColor());
}

// Replays each list of steps on a new tracker. The switch flips only if the press began on the
// description, the pointer never left both areas and the control is enabled.
TEST(CheckboxPressTracker, PressOnTheDescriptionWorksTheSwitch) {
    struct Step {
        enum { press, drag, release } kind;
        // The two flags say where the pointer is. A release leaves them at false, because the
        // tracker decides from what it saw before.
        bool inDescription = false;
        bool inSwitch = false;
    };
    struct Case {
        const char* name;
        bool enabled;
        std::vector<Step> steps;
        bool flips;
    };
    // Leaving cancels for good: in "dragged away and back" the pointer is over the description
    // again at the release, yet nothing flips. Moving from the description straight onto the
    // switch keeps the press alive.
    const Case cases[] = {
        {"click on the description", true, {{Step::press, true}, {Step::release}}, true},
        {"dragged onto the switch", true, {{Step::press, true}, {Step::drag, false, true}, {Step::release}}, true},
        {"dragged away", true, {{Step::press, true}, {Step::drag, false, false}, {Step::release}}, false},
        {"dragged away and back", true,
         {{Step::press, true}, {Step::drag, false, false}, {Step::drag, true, false}, {Step::release}}, false},
        {"press outside the description", true, {{Step::press, false}, {Step::release}}, false},
        {"disabled", false, {{Step::press, true}, {Step::release}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CheckboxPressTracker tracker;
        bool flipped = false;
        for (const auto& step : c.steps) {
            if (step.kind == Step::press) tracker.press(c.enabled, step.inDescription);
            if (step.kind == Step::drag) tracker.drag(c.enabled, step.inDescription, step.inSwitch);
            if (step.kind == Step::release) flipped = tracker.release(c.enabled);
        }
        EXPECT_EQ(flipped, c.flips);
        // The highlight must be gone after the release, whether or not the switch flipped.
        EXPECT_FALSE(tracker.highlighted());
    }
    EXPECT_EQ(CheckboxPressTracker::toggled(Qt::Checked), Qt::Unchecked);
    EXPECT_EQ(CheckboxPressTracker::toggled(Qt::Unchecked), Qt::Checked);
    // A partly checked box becomes checked, and toggling from there stays between the two full
    // states.
    EXPECT_EQ(CheckboxPressTracker::toggled(Qt::PartiallyChecked), Qt::Checked);
}

// The limit counts what a reader sees as one character, not UTF-16 units. A flag takes 4 units,
// the accented letter 2 and the joined emoji 5, so thirty flags are 120 units long and still fit.
TEST(TruncatedTitle, CutsAfterThirtyUserPerceivedCharacters) {
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");  // 🇫🇷, two code points
    const QString accented = QString::fromUtf8("e\xCC\x81");                   // e + combining acute
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");  // 👩‍👧
    struct Case {
        const char* name;
        QString text;
        QString expected;
    };
    // The ellipsis comes on top of the thirty kept characters. Thirty-one letters therefore become
    // thirty plus the ellipsis, while exactly thirty stay as they are.
    const Case cases[] = {
        {"empty", QString(), QString()},
        {"thirty shown whole", QString(30, 'a'), QString(30, 'a')},
        {"thirty-one cut", QString(31, 'a'), QString(30, 'a') + QChar(0x2026)},
        {"flags count once", flag.repeated(30), flag.repeated(30)},
        {"flags cut whole", flag.repeated(31), flag.repeated(30) + QChar(0x2026)},
        {"combining accents count once", accented.repeated(30), accented.repeated(30)},
        {"combining accents cut whole", accented.repeated(31), accented.repeated(30) + QChar(0x2026)},
        {"joined emoji", family.repeated(31), family.repeated(30) + QChar(0x2026)},
        {"ten thousand", QString(10000, 'x'), QString(30, 'x') + QChar(0x2026)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(truncatedTitle(c.text, 30), c.expected);
    }
    // Eleven units in a row count as three characters, so neighbouring clusters are neither split
    // nor merged.
    EXPECT_EQ(graphemeCount(flag + accented + family), 3);
}

}  // namespace
}  // namespace orbis
