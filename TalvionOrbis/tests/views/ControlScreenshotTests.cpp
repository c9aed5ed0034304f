// Each control in each of its looks against committed reference pictures.
#include <filesystem>

#include <QApplication>
#include <QGridLayout>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "2FA/SMS/Views/CountdownTimerView.h"
#include "Common/Views/Buttons/CheckButton.h"
#include "Common/Views/Buttons/NavigationControls.h"
#include "Common/Views/Buttons/PrimaryButton.h"
#include "Common/Views/Buttons/SecondaryButton.h"
#include "Common/Views/Buttons/SubmitButton.h"
#include "Common/Views/Checkbox/Checkbox.h"
#include "Common/Views/Dropdown/DropdownView.h"
#include "Common/Views/ErrorMessageView/ErrorMessageView.h"
#include "Common/Views/ErrorView/ErrorView.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"
#include "Common/Views/Picker/CountrySearch.h"
#include "Common/Views/Picker/PhoneNumberFormatter.h"
#include "Common/Views/Picker/Views/CountryCodeButton.h"
#include "Common/Views/Picker/Views/ListPicker.h"
#include "Common/Views/Picker/Views/ListPickerView.h"
#include "Common/Views/Picker/Views/PhoneInput.h"
#include "Common/Views/TextInput/CodeInput/CodeInput.h"
#include "Common/Views/TextInput/CodeInput/CodeTextField.h"
#include "Common/Views/TextInput/SecureTextInput.h"
#include "Common/Views/TextInput/TextField.h"
#include "Common/Views/TextInput/TextInput.h"
#include "Common/Views/Tooltip/TooltipView.h"
#include "Preferences/General/Views/DropdownRow.h"
#include "screenshots/Screenshots.h"
#include "testing/TestSupport.h"
#include "testing/ManualScheduler.h"

namespace orbis {
namespace {

using namespace std::chrono_literals;

// Passed to each comparison, since the pixels of any text depend on the font it is drawn in.
const std::vector<screenshots::RequiredFont> kFonts{{"Inter", "fonts-inter"}};

// The folder is a macro that the build has to define, so the tests don't depend on the working
// directory.
std::filesystem::path reference(const char* name) {
    return std::filesystem::path(ORBIS_VIEWS_REFERENCES) / name;
}

// Changes a copy of the palette and sets it back, because palette() gives read-only access. The
// fill flag makes the page paint this colour itself, so the background doesn't depend on the
// desktop's theme.
void paint(QWidget& page, const QColor& color) {
    page.setAutoFillBackground(true);
    QPalette colours = page.palette();
    colours.setColor(QPalette::Window, color);
    page.setPalette(colours);
}

// For pages with a focused control: focus looks and the caret appear only in an active window.
// Pages without one wait just for exposure.
void showActive(QWidget& page) {
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
}

class ControlScreenshots : public ::testing::Test {
  protected:
    void SetUp() override {
        // The flash time belongs to the whole application, so it is saved here and put back in
        // TearDown for the tests that follow.
        flashTime_ = QApplication::cursorFlashTime();
        QApplication::setCursorFlashTime(0);  // a steady caret
    }
    void TearDown() override { QApplication::setCursorFlashTime(flashTime_); }

  private:
    int flashTime_ = 0;
};

// The controls are made without a parent. Adding them to the layout hands them to the page, which
// deletes them when the test ends.
TEST_F(ControlScreenshots, TextInputsInEachLook) {
    QWidget page;
    paint(page, Palette::background());
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* idle = new TextInput;
    idle->textField()->setText("acme-corporation");
    auto* placeholder = new TextInput;
    placeholder->textField()->setPlaceholder("Organization ID");
    auto* focused = new TextInput;
    focused->textField()->setText("focused");
    auto* invalid = new TextInput;
    invalid->textField()->setText("wrong@");
    // Setting the state and redrawing are separate steps, and the other pages with an invalid
    // control make the same pair of calls.
    invalid->setCurrentState(InputState::invalid);
    invalid->updateAppearance();
    auto* secure = new SecureTextInput(true);
    secure->textField()->setText("password");
    // The braced list needs one element type, hence the cast of the derived input.
    for (auto* input : {idle, placeholder, focused, invalid, static_cast<TextInput*>(secure)}) layout->addWidget(input);
    page.resize(280, 230);
    showActive(page);
    // Has to come after the window is active, otherwise the control would be drawn with its idle
    // border.
    focused->textField()->setFocus();
    // Puts the caret at a fixed place in front of the text.
    focused->textField()->setCursorPosition(0);
    // Stops with the real cause when the focus is missing, instead of with a difference between
    // pictures.
    ASSERT_TRUE(focused->isFocused());
    EXPECT_TRUE(screenshots::widgetMatchesReference(page, reference("TextInputs.png"), kFonts));
}

TEST_F(ControlScreenshots, TooltipAndErrorBanner) {
    // Declared before the page, so that the controls using it are destroyed first. The other tests
    // with a manual clock keep the same order.
    platform::testing::ManualScheduler scheduler;
    QWidget page;
    paint(page, Palette::background());
    auto* input = new TextInput(false, &page, scheduler);
    input->setGeometry(16, 16, 248, 34);
    input->setCurrentState(InputState::invalid);
    input->updateAppearance();
    auto* banner = new ErrorView(&page);
    banner->errorMessageView()->setMessage(QString("The code has expired. Ask for a new one."));
    // Has to follow setMessage, because the height depends on how the text wraps at a width of
    // 248.
    banner->setGeometry(16, 140, 248, banner->heightForWidth(248));
    page.resize(280, 200);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // Shown only once the page is exposed and the input has its final place, since the tooltip is
    // given both to position itself.
    input->tooltip()->show("This organization is not known. Check the identifier and try again.", page, *input);
    // Takes the fade to its end. The tooltip starts at an alpha of zero, so without this step it
    // would be missing from the picture.
    scheduler.advance(200ms);
    EXPECT_TRUE(screenshots::widgetMatchesReference(page, reference("TooltipAndErrorView.png"), kFonts));
}

TEST_F(ControlScreenshots, ButtonsInEachLook) {
    QWidget page;
    paint(page, Palette::background());
    auto* grid = new QGridLayout(&page);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setSpacing(12);
    auto* active = new PrimaryButton;
    active->setTitle("Continue");
    auto* pressed = new PrimaryButton;
    pressed->setTitle("Pressed");
    auto* inactive = new PrimaryButton;
    inactive->setTitle("Inactive");
    inactive->setEnabled(false);
    grid->addWidget(active, 0, 0);
    grid->addWidget(pressed, 0, 1);
    grid->addWidget(inactive, 1, 0);
    auto* secondary = new SecondaryButton;
    secondary->setTitle("Resend code");
    grid->addWidget(secondary, 1, 1);
    auto* check = new CheckButton;
    check->setTitle("Copy codes");
    grid->addWidget(check, 2, 0);
    // Groups the small controls into one grid cell. They are placed by hand, so the holder has no
    // layout to derive a size from and gets a fixed one below.
    auto* submits = new QWidget;
    auto* submitOn = new SubmitButton(submits);
    submitOn->setEnabled(true);
    submitOn->setGeometry(0, 6, 16, 16);
    // Left in the state it is constructed with, next to the one enabled explicitly.
    auto* submitOff = new SubmitButton(submits);
    submitOff->setGeometry(24, 6, 16, 16);
    auto* navigation = new NavigationControls(submits);
    navigation->move(52, 5);
    submits->setFixedSize(100, 28);
    grid->addWidget(submits, 2, 1);
    page.resize(300, 160);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // Gives the pressed look without a mouse event, so no click is triggered.
    pressed->setDown(true);
    // Paints at once instead of waiting for the event loop, so the pressed look is in place before
    // the comparison.
    pressed->repaint();
    EXPECT_TRUE(screenshots::widgetMatchesReference(page, reference("Buttons.png"), kFonts));
}

TEST_F(ControlScreenshots, PreferenceRowsInEachLook) {
    QWidget page;
    paint(page, QColor(236, 236, 236));
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    auto* on = new Checkbox;
    on->setTitle(QString("Startup"));
    on->setDescription(QString("Launch at login"));
    on->button()->setChecked(true);
    auto* off = new Checkbox;
    // A row without any title, as opposed to one with an empty string.
    off->setTitle(std::nullopt);
    off->setDescription(QString("Connect on untrusted Wi-Fi"));
    auto* disabled = new Checkbox;
    disabled->setTitle(QString("Sablegate"));
    disabled->setDescription(QString("Set by your organization"));
    // Disables the switch inside the row rather than the row itself.
    disabled->button()->setEnabled(false);
    auto* row = new DropdownRow;
    // Selects the second of three entries, so the picture shows that the choice is honoured and
    // not just the first item.
    row->configure("Protocol", {"Automatic", "IKEv2", "OpenVPN (UDP)"}, "IKEv2", nullptr);
    auto* dropdown = new DropdownView;
    dropdown->titleLabel()->setAttributedText(attributed("Gateway", Palette::darkText(), font(FontFace::textMedium, 13),
                                                         TextAlignment::right, std::nullopt,
                                                         LineBreakMode::byWordWrapping));
    // The name is 40 characters long, more than the 30 at which the title tests cut, so this row
    // shows how a long name is drawn.
    dropdown->setItems({{DropdownItemType::other, std::vector<DropdownItem>{{1, "Frankfurt, Germany — a long gateway name", {}}}}});
    // The element type is spelled out because the controls are of different classes and share only
    // the base.
    for (QWidget* widget : std::initializer_list<QWidget*>{on, off, disabled, row, dropdown}) {
        widget->setMinimumHeight(26);
        layout->addWidget(widget);
    }
    page.resize(380, 200);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_TRUE(screenshots::widgetMatchesReference(page, reference("PreferenceRows.png"), kFonts));
}

TEST_F(ControlScreenshots, CodeInputsAndCountdown) {
    platform::testing::ManualScheduler scheduler;
    QWidget page;
    paint(page, Palette::background());
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    // Made without a parent, as the layout hands it to the page below. The clock is still passed
    // in, which keeps delayed caret moves from running by themselves.
    auto* empty = new CodeInput(6, CodeInput::Format::numeric, nullptr, scheduler);
    auto* filled = new CodeInput(6, CodeInput::Format::numeric, nullptr, scheduler);
    auto* recovery = new CodeInput(10, CodeInput::Format::alphanumeric, nullptr, scheduler);
    const QString digits = "482913";
    const QString recoveryCode = "K3X9QW7MZ2";
    // Each box holds one character, so mid(i, 1) hands them out in turn. Setting the texts
    // directly skips the typing path and leaves the focus alone.
    for (int i = 0; i < 6; ++i) filled->textFields()[static_cast<std::size_t>(i)]->setText(digits.mid(i, 1));
    for (int i = 0; i < 10; ++i) recovery->textFields()[static_cast<std::size_t>(i)]->setText(recoveryCode.mid(i, 1));
    auto* countdown = new CountdownTimerView(nullptr, scheduler);
    // The manual clock isn't advanced in this test, so the countdown stays at its starting value
    // of 42 however long the window takes to appear.
    countdown->start(42, {});
    // With an alignment the layout keeps each input at its preferred size instead of stretching it
    // across the page.
    for (QWidget* widget : std::initializer_list<QWidget*>{empty, filled, recovery}) layout->addWidget(widget, 0, Qt::AlignHCenter);
    layout->addWidget(countdown);
    // The ten boxes need 392 pixels (10 * 32 + 9 * 8). With two margins of 16 that makes 424, so
    // the widest row just fits.
    page.resize(424, 200);
    showActive(page);
    empty->focus();  // a steady caret in its first box
    ASSERT_TRUE(empty->hasFocus());
    EXPECT_EQ(recovery->width(), 10 * 32 + 9 * 8);
    EXPECT_TRUE(screenshots::widgetMatchesReference(page, reference("CodeInputs.png"), kFonts));
}

TEST_F(ControlScreenshots, PhoneInputsInEachLook) {
    platform::testing::ManualScheduler scheduler;
    // A fixed locale keeps the country names the same on any machine.
    const auto countries = loadPhoneNumberCountries("en-US");
    // Shared by the inputs on this page, so it is declared before the page and outlives them.
    CountrySearch search({"+"});
    QWidget page;
    paint(page, Palette::background());
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    // Builds one input and adds it at once, so the order of the calls is the order from top to
    // bottom. Each input gets a formatter of its own, while the country list and the search are
    // shared.
    auto make = [&](const char* region, const QString& digits) {
        auto* input = new PhoneInput(countries, std::make_shared<PhoneNumberFormatter>(scheduler), search, 15,
                                     QString(region), nullptr, scheduler);
        input->textField()->setText(digits);
        input->textField()->setPlaceholder("Phone number");
        layout->addWidget(input);
        return input;
    };
    make("GB", "7700900123");
    auto* focused = make("US", "2025550143");
    auto* invalid = make("AX", "123");
    // The invalid look is set by hand; it doesn't depend on the input judging the short number.
    invalid->setCurrentState(InputState::invalid);
    invalid->updateAppearance();
    // With no digits the placeholder shows. The country button and the text field are disabled
    // separately, so both calls are needed for the whole control to look disabled.
    auto* disabled = make("DE", "");
    disabled->countryCodeButton()->setTitleEnabled(false);
    disabled->countryCodeButton()->updateAppearance();
    disabled->textField()->setEnabled(false);
    page.resize(300, 220);
    showActive(page);
    // The focus is given after the last control is built and the window is active, so no later
    // step can take it away.
    focused->textField()->setFocus();
    focused->textField()->setCursorPosition(0);
    ASSERT_TRUE(focused->isFocused());
    EXPECT_TRUE(screenshots::widgetMatchesReference(page, reference("PhoneInputs.png"), kFonts));
}

TEST_F(ControlScreenshots, CountryPickerWithAQuery) {
    platform::testing::ManualScheduler scheduler;
    const auto countries = loadPhoneNumberCountries("en-US");
    CountrySearch search({"+"});
    QWidget page;
    paint(page, Palette::background());
    // The picker opens as a window of its own, so the page gets a fixed place on the screen
    // instead of one chosen by the window manager.
    page.setGeometry(100, 100, 300, 80);
    auto* input = new PhoneInput(countries, std::make_shared<PhoneNumberFormatter>(scheduler), search, 15,
                                 QString("GB"), &page, scheduler);
    input->setGeometry(16, 16, 268, 34);
    showActive(page);
    input->showCountryPicker();
    ListPicker* picker = input->countryCodePicker();
    // Typing has to wait until the picker is on screen, because the keys below go to its own
    // search field.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker));
    QTest::keyClicks(picker->pickerView()->textField(), "un");
    // Checks that the list has settled at a total of 160 before the pictures are compared, so a
    // wrong height is reported as a number.
    ASSERT_EQ(picker->height(), 32 + 128);
    // Compares only the picker. The page behind it is there to open it and isn't in the picture.
    EXPECT_TRUE(screenshots::widgetMatchesReference(*picker, reference("CountryPicker.png"), kFonts));
}

}  // namespace
}  // namespace orbis
