// The phone input offscreen: the country chosen at construction, what edits leave in the field,
// the digit limit before and after a pick, the country list's open and closed looks, the disabled
// button, Return, and the error look.
#include <memory>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "Common/Views/AttributedLabel.h"
#include "Common/Views/FocusRing.h"
#include "Common/Views/Palette.h"
#include "Common/Views/Picker/CountrySearch.h"
#include "Common/Views/Picker/PhoneNumberFormatter.h"
#include "Common/Views/Picker/PhoneNumberFormatterDelegate.h"
#include "Common/Views/Picker/Views/CountryCodeButton.h"
#include "Common/Views/Picker/Views/ListPicker.h"
#include "Common/Views/Picker/Views/ListPickerView.h"
#include "Common/Views/Picker/Views/PhoneInput.h"
#include "Common/Views/Picker/Views/PhoneInputDelegate.h"
#include "Common/Views/TextInput/TextField.h"
#include "Common/Views/Tooltip/TooltipView.h"
#include "Shared/API/AuthMethod.h"
#include "testing/ManualScheduler.h"
#include "testing/TestSupport.h"

namespace orbis {
namespace {

using namespace std::chrono_literals;

// The tests send key, mouse and clipboard events to a PhoneInput and compare what the field, the
// button, the formatter and the recorded delegate calls show afterwards. Edits pass through the
// formatter, and a pick in the country list changes the button's title along with the formatter's
// country and limit. The first table needs no window; the fixture's tests call build() first,
// since it creates the formatter, the input and the second field. Delayed reports arrive only when
// a test advances the scheduler. someCountries() lists GB twice, so that a choice by region has a
// first and a later match.
PhoneNumberCountries someCountries() {
    return {std::make_shared<PhoneNumberCountry>("DE", "49", "Germany"),
            std::make_shared<PhoneNumberCountry>("GB", "44", "United Kingdom"),
            std::make_shared<PhoneNumberCountry>("US", "1", "United States"),
            std::make_shared<PhoneNumberCountry>("GB", "441", "Second entry for GB")};
}

// Both delegate roles write to one list, so a test can check the order of calls across the input
// and its formatter.
struct PhoneRecordingDelegate : PhoneInputDelegate, PhoneNumberFormatterDelegate {
    std::vector<std::string> calls;
    PhoneInput* input = nullptr;
    void phoneInputDidBeginEditing(PhoneInput&) override { calls.push_back("begin"); }
    void phoneInputDidChange(PhoneInput& changed) override {
        // The text is read at the moment of the call, which shows whether the delegate hears of an
        // edit before or after the filtering: a refused letter gives "change " with nothing behind
        // the space.
        calls.push_back("change " + changed.textField()->text().toStdString());
    }
    void phoneInputDidEndEditing(PhoneInput&) override { calls.push_back("end"); }
    void phoneInputDidSubmit(PhoneInput&) override { calls.push_back("submit"); }
    void phoneNumberFormatterDidRejectInput(PhoneNumberFormatter&) override { calls.push_back("rejected"); }
};

// An empty title, no limit and an empty international number together describe an input that found
// no country.
struct ConstructionCase {
    const char* name;
    std::optional<QString> region;
    PhoneNumberCountries countries;
    QString title;
    std::optional<int> limit;
    QString international;  // of "0 1"
};

class PhoneInputConstruction : public ::testing::TestWithParam<ConstructionCase> {};

TEST_P(PhoneInputConstruction, ChoosesTheFirstCountryOfTheCurrentRegion) {
    const ConstructionCase& c = GetParam();
    auto formatter = std::make_shared<PhoneNumberFormatter>();
    CountrySearch search({"+"});
    // The limit passed in is 15 for every row, yet the formatter has one only in the rows where a
    // country was found.
    PhoneInput input(c.countries, formatter, search, 15, c.region);
    EXPECT_EQ(input.countryCodeButton()->title().value_or(""), c.title);
    EXPECT_EQ(input.countryCodeButton()->titleLabel()->plainText(), c.title);
    EXPECT_EQ(formatter->maxDigits(), c.limit);
    // Pointers are compared, so the model and the formatter must hold the same country object, or
    // both none.
    EXPECT_EQ(formatter->currentCountry(), input.model().phoneNumberCountry());
    EXPECT_EQ(formatter->internationalNumber(QString("0 1")), c.international);
}

// RegionGB expects "+44" and not "+441", since the first of the two GB entries wins. A missing
// region falls back to US, whereas a region that is given but not listed, or written in lower
// case, selects nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, PhoneInputConstruction,
    ::testing::Values(
        ConstructionCase{"RegionGB", QString("GB"), someCountries(), "+44", 15, "+4401"},
        ConstructionCase{"NoRegionMeansUS", std::nullopt, someCountries(), "+1", 15, "+101"},
        ConstructionCase{"RegionNotListed", QString("FR"), someCountries(), "", std::nullopt, ""},
        ConstructionCase{"RegionComparedExactly", QString("gb"), someCountries(), "", std::nullopt, ""},
        ConstructionCase{"EmptyList", QString("GB"), {}, "", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PhoneInputRegion, TheLocalesRegionOrNone) {
    EXPECT_EQ(PhoneInputModel::regionCode(QLocale(QLocale::English, QLocale::UnitedKingdom)), QString("GB"));
    // The C locale belongs to no country; the resulting nullopt is what the construction table
    // treats as US.
    EXPECT_EQ(PhoneInputModel::regionCode(QLocale::c()), std::nullopt);
}

// The input in a dialog with a default button (a Return that escaped the field would press it) and
// a second field to take the focus away.
class PhoneInputTest : public ::testing::Test {
  protected:
    // The formatter and the input share one manual scheduler, so a single advance() moves the time
    // of both. The helpers return void because the ASSERT_ macros need a function that does.
    void build(std::optional<QString> region, std::optional<int> limit = 15) {
        formatter = std::make_shared<PhoneNumberFormatter>(scheduler);
        formatter->setDelegate(&delegate);
        input = new PhoneInput(someCountries(), formatter, search, limit, region, &dialog, scheduler);
        input->setDelegate(&delegate);
        // The list's width and position are checked against this size: 300 wide and 34 high.
        input->setGeometry(10, 10, 300, 34);
        other = new QLineEdit(&dialog);
        other->setGeometry(10, 150, 300, 24);
        auto* button = new QPushButton("OK", &dialog);
        button->setDefault(true);
        button->setGeometry(10, 200, 80, 30);
        QObject::connect(button, &QPushButton::clicked, [this] { ++defaultPresses; });
        dialog.resize(320, 240);
        dialog.show();
        dialog.activateWindow();
        // Qt gives a widget the keyboard focus only in the active window, so the focus checks that
        // follow depend on this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        // The dialog focused the input as its first field; each test starts from the other one.
        other->setFocus();
        ASSERT_FALSE(input->isFocused());
        // Showing the dialog and moving the focus may already have recorded calls; each test
        // starts with an empty list.
        delegate.calls.clear();
    }

    TextField* field() const { return input->textField(); }
    void type(const QString& text) { QTest::keyClicks(field(), text); }
    // The whole text arrives as one edit, while type() makes a separate edit of each character.
    void paste(const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        QTest::keySequence(field(), QKeySequence::Paste);
    }
    void openList() {
        QTest::mouseClick(input->countryCodeButton(), Qt::LeftButton);
        ASSERT_NE(input->countryCodePicker(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(input->countryCodePicker()));
    }
    ListPickerView* list() const { return input->countryCodePicker()->pickerView(); }
    // Down goes to the query field and Return to the table, so the query has to leave the wanted
    // country as the first row: "united k" for United Kingdom, "united s" for United States.
    void pick(const QString& query) {
        QTest::keyClicks(list()->textField(), query);
        QTest::keyClick(list()->textField(), Qt::Key_Down);
        QTest::keyClick(list()->tableView(), Qt::Key_Return);
        ASSERT_TRUE(platform::testing::waitUntil([&] { return !input->countryCodePicker()->isVisible(); }));
    }
    bool caretAtEnd() const {
        return field()->hasFocus() && field()->cursorPosition() == field()->text().size();
    }

    // Members are destroyed from the last to the first. The dialog therefore goes before the
    // formatter, delegate, search and scheduler, and takes the input with it while these still
    // exist.
    platform::testing::ManualScheduler scheduler;
    CountrySearch search{{"+"}};
    PhoneRecordingDelegate delegate;
    std::shared_ptr<PhoneNumberFormatter> formatter;
    QDialog dialog;
    PhoneInput* input = nullptr;
    QLineEdit* other = nullptr;
    int defaultPresses = 0;
};

TEST_F(PhoneInputTest, ALetterLeavesTheFieldEmptyAndIsReportedLater) {
    build(QString("GB"));
    field()->setFocus();
    // Taking the focus records "begin"; clearing it leaves only the calls of the edit to compare.
    delegate.calls.clear();
    type("a");
    EXPECT_EQ(field()->text(), "");
    // The change is reported at once with the text already emptied, and the rejection follows only
    // after the 100 ms.
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"change "}));
    scheduler.advance(100ms);
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"change ", "rejected"}));
}

TEST_F(PhoneInputTest, APasteKeepsOnlyItsDigitsAndInfersNoCode) {
    build(QString("GB"));
    field()->setFocus();
    delegate.calls.clear();
    // None of the listed codes 49, 44, 1 and 441 begins 427, so the "+" is dropped like the other
    // marks and the country stays GB.
    paste("+4 (2) 7");
    EXPECT_EQ(field()->text(), "427");
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"change 427"}));
    EXPECT_EQ(input->countryCodeButton()->title(), QString("+44"));
    EXPECT_EQ(formatter->internationalNumber(field()->text()), "+44427");
    scheduler.advance(1s);
    EXPECT_EQ(delegate.calls.size(), 1u);  // digits were there: no report
}

TEST_F(PhoneInputTest, TheLimitDropsADigitAtTheEndAndPushesOutTheLastOnInsertion) {
    build(QString("GB"));
    field()->setFocus();
    // These 15 digits fill the field exactly, so the "6" would be the sixteenth and is dropped.
    type("123456789012345");
    type("6");
    EXPECT_EQ(field()->text(), "123456789012345");
    field()->setCursorPosition(3);
    // Inserting at position 3 gives 1239456789012345, which is 16 digits. The first 15 are kept,
    // so the final 5 falls off and not the new 9.
    type("9");
    EXPECT_EQ(field()->text(), "123945678901234");
    EXPECT_EQ(field()->cursorPosition(), 4);  // the caret stays after the inserted digit
    // The letter is removed again and the caret must step back with it, from 5 to 4.
    type("x");
    EXPECT_EQ(field()->text(), "123945678901234");
    EXPECT_EQ(field()->cursorPosition(), 4);
}

TEST_F(PhoneInputTest, WithoutACountryAnyLengthStaysAPickSetsTheLimitAndTheNextEditCuts) {
    // FR is not in the list, so the input starts without a country and the formatter without a
    // limit, although build() passed 15.
    build(QString("FR"));
    ASSERT_EQ(input->model().phoneNumberCountry(), nullptr);
    field()->setFocus();
    const QString twenty = "12345678901234567890";
    type(twenty);
    EXPECT_EQ(field()->text(), twenty);
    EXPECT_EQ(formatter->internationalNumber(field()->text()), "");

    openList();
    pick("united k");
    EXPECT_EQ(input->countryCodeButton()->title(), QString("+44"));
    EXPECT_EQ(formatter->maxDigits(), 15);
    EXPECT_EQ(field()->text(), twenty);  // not cut by the pick
    // The limit acts on edits. This one makes 21 digits, and keeping the first 15 removes the new
    // digit together with the last five old ones.
    type("1");
    EXPECT_EQ(field()->text(), "123456789012345");
    EXPECT_EQ(formatter->internationalNumber(field()->text()), "+44123456789012345");
}

TEST_F(PhoneInputTest, TheOpenListShowsTheUpArrowAndUnfocusedLookAndEveryCloseRestoresArrowAndCaret) {
    build(QString("DE"));
    const QImage down = *imageNamed("DropdownArrow");
    const QImage up = *imageNamed("DropupArrow");
    EXPECT_EQ(input->countryCodeButton()->image(), down);
    type("301");
    field()->setFocus();
    // The caret is put away from the end on purpose of the check below: only a close that moves it
    // can satisfy caretAtEnd().
    field()->setCursorPosition(1);
    ASSERT_TRUE(input->isFocused());

    auto expectOpen = [&] {
        EXPECT_EQ(input->model().arrowImage(), std::string("DropupArrow"));
        EXPECT_EQ(input->countryCodeButton()->image(), up);
        // While the list is open the input must not count as focused, even if its field had the
        // focus before the click.
        EXPECT_FALSE(input->isFocused());
        EXPECT_EQ(input->border(), (BorderLook{0.5, Palette::black20()}));
    };
    auto expectClosed = [&] {
        EXPECT_EQ(input->model().arrowImage(), std::string("DropdownArrow"));
        EXPECT_EQ(input->countryCodeButton()->image(), down);
        // The focus may come back only after the list has closed, so this wait has to precede the
        // two focus checks below.
        EXPECT_TRUE(platform::testing::waitUntil([&] { return caretAtEnd(); }));
        EXPECT_TRUE(input->isFocused());
        EXPECT_EQ(input->border(), (BorderLook{1.0, QColor(42, 133, 255)}));
    };

    // By a pick.
    openList();
    expectOpen();
    pick("united s");
    expectClosed();
    EXPECT_EQ(input->countryCodeButton()->title(), QString("+1"));

    // By Escape, after typing a query.
    field()->setCursorPosition(0);
    openList();
    expectOpen();
    // The query would find Germany; the title still reading "+1" afterwards shows that Escape
    // chooses nothing.
    QTest::keyClicks(list()->textField(), "ger");
    QTest::keyClick(list()->textField(), Qt::Key_Escape);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !input->countryCodePicker()->isVisible(); }));
    expectClosed();
    EXPECT_EQ(input->countryCodeButton()->title(), QString("+1"));

    // By a press outside, when the field had no focus before.
    other->setFocus();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !input->isFocused(); }));
    openList();
    expectOpen();
    // The press goes to the dialog's window, and x = 4 lies left of its child widgets, which start
    // at 10.
    QTest::mouseClick(dialog.windowHandle(), Qt::LeftButton, {}, QPoint(4, 236));  // below the list
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !input->countryCodePicker()->isVisible(); }));
    expectClosed();

    // By the lost activation; and the dismissal run again changes nothing.
    openList();
    // Emitting the signal by hand stands in for a switch to another application. No wait follows,
    // so the list has to be hidden by the time the emit returns.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    ASSERT_FALSE(input->countryCodePicker()->isVisible());
    expectClosed();
    input->countryCodePicker()->dismiss();
    expectClosed();
    // The digits and the country picked at the start must have survived all the later closes.
    EXPECT_EQ(field()->text(), "301");
    EXPECT_EQ(input->model().phoneNumberCountry()->region(), "US");
}

TEST_F(PhoneInputTest, TheListIsMadeOnceAsWideAsTheInputAndOpensEightBelowIt) {
    build(QString("GB"));
    openList();
    ListPicker* picker = input->countryCodePicker();
    EXPECT_EQ(picker->width(), 300);
    // 34 is the input's height set in build() and 8 the gap, both measured from its top left
    // corner on the screen.
    EXPECT_EQ(picker->geometry().topLeft(), input->mapToGlobal(QPoint(0, 34 + 8)));
    // Both GB entries are listed; the list is not reduced to one row per region.
    EXPECT_EQ(list()->model().listItems().size(), 4u);
    QTest::keyClick(list()->textField(), Qt::Key_Escape);
    openList();
    // Escape hides the list and the next click shows the same object again.
    EXPECT_EQ(input->countryCodePicker(), picker);
}

TEST_F(PhoneInputTest, ADisabledButtonTurnsWhite75AndStillOpensTheList) {
    build(QString("GB"));
    EXPECT_EQ(input->countryCodeButton()->titleLabel()->attributedText().attributesAt(0).foregroundColor,
              QColor(Qt::white));
    // Only the title takes the disabled look. The button itself still receives clicks, which the
    // openList() call below relies on.
    input->countryCodeButton()->setTitleEnabled(false);
    input->countryCodeButton()->updateAppearance();
    const auto color =
        input->countryCodeButton()->titleLabel()->attributedText().attributesAt(0).foregroundColor;
    ASSERT_TRUE(color.has_value());
    // rgb() ignores the alpha, so this compares the colour channels alone. The alpha is stored as
    // an integer and may come back slightly off, as 191/255 = 0.749 does in eight bits, hence the
    // tolerance on the next check.
    EXPECT_EQ(color->rgb(), QColor(Qt::white).rgb());
    EXPECT_NEAR(color->alphaF(), 0.75, 0.01);
    openList();
    EXPECT_TRUE(input->countryCodePicker()->isVisible());
}

// The country button from the keyboard: Tab reaches it with its ring, Space opens the list; a
// screen reader sees a button named by the dialling code.
TEST_F(PhoneInputTest, TheKeyboardReachesTheCountryButtonAndOpensTheList) {
    build(QString("GB"));
    auto* button = input->countryCodeButton();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), "+44");

    // setFocus() works whatever the focus policy is, so the policy that lets Tab stop here is
    // checked separately.
    EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasFocus());
    ASSERT_NE(button->findChild<FocusRing*>(), nullptr);
    EXPECT_TRUE(button->findChild<FocusRing*>()->isShown());
    // openList() is not used here because it clicks with the mouse.
    QTest::keyClick(button, Qt::Key_Space);
    ASSERT_NE(input->countryCodePicker(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(input->countryCodePicker()));
    EXPECT_TRUE(input->countryCodePicker()->isVisible());
}

TEST_F(PhoneInputTest, ReturnIsHandledWithOrWithoutADelegateAndReachesNoDefaultButton) {
    build(QString("GB"));
    field()->setFocus();
    delegate.calls.clear();
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"submit"}));
    // With no delegate nothing is recorded, so the second Return is judged by the default button's
    // count alone, which covers both presses.
    input->setDelegate(nullptr);
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(defaultPresses, 0);
}

TEST_F(PhoneInputTest, FocusLooksAndTheErrorLook) {
    build(QString("GB"));
    EXPECT_EQ(input->border(), (BorderLook{0.5, Palette::black20()}));
    field()->setFocus();
    EXPECT_EQ(input->border(), (BorderLook{1.0, QColor(42, 133, 255)}));
    input->showError("Enter a valid phone number.", dialog);
    // The field still has the focus here, so the red border shows that the invalid state takes
    // precedence over the focused look.
    EXPECT_EQ(input->currentState(), InputState::invalid);
    EXPECT_EQ(input->border(), (BorderLook{1.0, QColor(255, 83, 83)}));
    EXPECT_EQ(input->tooltip()->parentWidget(), &dialog);
    other->setFocus();
    EXPECT_EQ(input->border(), (BorderLook{1.0, QColor(255, 83, 83)}));  // invalid either way
    // showError() itself adds no delegate call: the list holds just the focus arriving and
    // leaving.
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"begin", "end"}));
    input->setCurrentState(InputState::valid);
    // The focus is on the other field by now, so a valid state brings back the thin unfocused
    // border.
    input->updateAppearance();
    EXPECT_EQ(input->border(), (BorderLook{0.5, Palette::black20()}));
}

TEST_F(PhoneInputTest, ClosuresHandedOutDoNothingOnceTheInputIsGone) {
    build(QString("GB"));
    openList();
    // QPointer turns null when its object is destroyed, so the check after the deletion reads no
    // freed memory.
    QPointer<ListPicker> picker = input->countryCodePicker();
    delete input;
    input = nullptr;
    EXPECT_TRUE(picker.isNull());  // the input takes its list along
    // Runs whatever is still scheduled within the next second, after the input and its list have
    // been destroyed.
    scheduler.advance(1s);
}

}  // namespace
}  // namespace orbis
