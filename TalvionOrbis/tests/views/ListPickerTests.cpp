// The list picker offscreen: its size for the rows, where it opens, searching, picking by keyboard
// and mouse, every way of closing, and what the next opening shows.
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "Common/Views/Picker/CountrySearch.h"
#include "Common/Views/Picker/Views/ListItemDelegate.h"
#include "Common/Views/Picker/Views/ListPicker.h"
#include "Common/Views/Picker/Views/ListPickerView.h"
#include "Common/Views/TextInput/TextField.h"
#include "ControlTestSupport.h"
#include "testing/TestSupport.h"

namespace orbis {
namespace {

using namespace std::chrono_literals;

struct Row final : ListPickerItem {
    Row(QString title, QString code) : title_(std::move(title)), code_(std::move(code)) {}
    // Title and code are searched as one text, such as "Chile 12", so a query can match either
    // part.
    QString searchableText() const override { return title_ + " " + code_; }
    QString title() const override { return title_; }
    QString subtitle() const override { return "+" + code_; }
    QString title_, code_;
};

// Makes rows with codes counting up from 10 and titles repeating after eight: row 2 is Chile with
// code 12. Up to eight rows the titles are distinct and alphabetical.
std::vector<std::shared_ptr<Row>> rows(int count) {
    static const char* names[] = {"Albania", "Bahamas", "Chile", "Denmark",
                                  "Estonia", "Fiji",    "Ghana", "Haiti"};
    std::vector<std::shared_ptr<Row>> result;
    for (int i = 0; i < count; ++i)
        result.push_back(std::make_shared<Row>(names[i % 8], QString::number(10 + i)));
    return result;
}

// Reads the model's filtered list rather than the painted rows, so rows scrolled out of view are
// included.
QStringList shownTitles(const ListPickerView& view) {
    QStringList titles;
    for (const auto& item : view.model().filteredListItems()) titles << item->title();
    return titles;
}

class ListPickerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window.setGeometry(100, 100, 360, 240);
        anchor = new QWidget(&window);
        anchor->setGeometry(20, 30, 300, 34);
        other = new QWidget(&window);
        other->setGeometry(20, 180, 300, 30);
        // The window owns the picker as its child. Of the rectangle the width shows in the tests
        // (300); the height follows from the rows.
        picker = new ListPicker(search, QRect(0, 0, 300, 1), &window);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Starts a fresh event log and returns once the search field has the focus, so that a test can
    // type at once. Called again, it reopens the same picker, which shows what the last closing
    // left behind.
    void open(const std::vector<std::shared_ptr<Row>>& items) {
        events.clear();
        picker->show<Row>(
            items, *anchor,
            [this](const std::shared_ptr<Row>& row) {
                // Notes the search term and the visibility at the moment of the call, which lets a
                // test prove that selecting comes before clearing and closing.
                events.push_back("select " + row->title().toStdString() + " with search '" +
                                 view()->model().searchTerm().toStdString() + "'" +
                                 (picker->isVisible() ? " while open" : " after closing"));
            },
            [this] { events.push_back("dismiss"); });
        ASSERT_TRUE(QTest::qWaitForWindowExposed(picker));
        ASSERT_TRUE(platform::testing::waitUntil([&] { return view()->textField()->hasFocus(); }, 10s));
    }

    void type(const QString& text) { QTest::keyClicks(view()->textField(), text); }
    ListPickerView* view() const { return picker->pickerView(); }
    // The rectangle is in the table viewport's coordinates, so mouse events using it must go to
    // the viewport, not to the table or the picker.
    QRect rowRect(int row) const { return view()->tableView()->visualRect(view()->model().index(row)); }

    // Declared before the window, so it is destroyed after the window and the picker the window
    // owns.
    CountrySearch search{{"+"}};
    QWidget window;
    QWidget* anchor = nullptr;
    QWidget* other = nullptr;
    ListPicker* picker = nullptr;
    std::vector<std::string> events;
};

TEST_F(ListPickerTest, ShowsAtMostFourRowsOf32AndScrollsForTheRest) {
    open(rows(3));
    EXPECT_EQ(view()->tableView()->height(), 96);
    // The parts above the table add up to 6 + 20 + 5 + 1 = 32, so three rows make the picker 32 +
    // 96 = 128 high.
    EXPECT_EQ(picker->height(), 6 + 20 + 5 + 1 + 96);
    EXPECT_EQ(picker->width(), 300);
    EXPECT_EQ(rowRect(1).height(), 32);
    picker->close();

    open(rows(6));
    // Six rows would need 192, but the table stops at four: 4 × 32 = 128.
    EXPECT_EQ(view()->tableView()->height(), 128);
    EXPECT_EQ(picker->height(), 6 + 20 + 5 + 1 + 128);
    // The scroll range is in pixels: 192 of content less 128 visible leaves 64, the two hidden
    // rows.
    EXPECT_EQ(view()->tableView()->verticalScrollBar()->maximum(), 2 * 32);
    EXPECT_TRUE(view()->tableView()->verticalScrollBar()->isVisible());

    type("zzz");  // nothing found: no rows
    EXPECT_EQ(view()->tableView()->height(), 0);
    // With no rows the table shrinks to nothing and the 32 of the search part remain, so the panel
    // resizes while it is open.
    EXPECT_EQ(picker->height(), 32);
}

TEST_F(ListPickerTest, OpensEightBelowTheAnchorWithItsSearchFieldFocused) {
    open(rows(2));
    EXPECT_EQ(picker->windowType(), Qt::Popup);
    EXPECT_EQ(picker->parentWidget(), &window);
    // 34 is the anchor's height and 8 the gap. The anchor starts at (20, 30) in the window, so the
    // picker opens at (20, 72) in window coordinates.
    EXPECT_EQ(picker->geometry().topLeft(), anchor->mapToGlobal(QPoint(0, 34 + 8)));
    EXPECT_EQ(view()->textField()->placeholderText(), "Search");
    ASSERT_NE(view()->spotlightImageView()->pixmap().isNull(), true);
    EXPECT_TRUE(view()->isFocused());
    EXPECT_EQ(view()->border(), (BorderLook{1.0, QColor(42, 133, 255)}));
}

TEST_F(ListPickerTest, EachSearchChangeRanksAnewAndScrollsToTheTop) {
    open(rows(8));
    auto* scroller = view()->tableView()->verticalScrollBar();
    scroller->setValue(scroller->maximum());
    // Without a scrolled list to begin with, the later check for 0 would pass even if nothing
    // scrolled back.
    ASSERT_GT(scroller->value(), 0);
    type("a");  // Albania has a word starting with it; the rest keep their order
    EXPECT_EQ(shownTitles(*view()),
              (QStringList{"Albania", "Bahamas", "Denmark", "Estonia", "Ghana", "Haiti"}));
    EXPECT_EQ(scroller->value(), 0);
    // Six matches still overflow the four visible rows, so the list can be scrolled down again
    // before the next letter.
    scroller->setValue(scroller->maximum());
    type("h");  // "ah": Bahamas (no word starts with it)
    EXPECT_EQ(shownTitles(*view()), (QStringList{"Bahamas"}));
    EXPECT_EQ(scroller->value(), 0);
    // Two backspaces take away "h" and "a"; the empty search brings back all eight rows.
    QTest::keyClick(view()->textField(), Qt::Key_Backspace);
    QTest::keyClick(view()->textField(), Qt::Key_Backspace);
    EXPECT_EQ(shownTitles(*view()).size(), 8);
}

TEST_F(ListPickerTest, DownSelectsTheFirstRowInTheTableDownAgainTheSecondAndReturnPicksIt) {
    open(rows(5));
    // Down in the search field hands the focus to the table and selects row 0 in one step; the key
    // is not passed on to move further.
    QTest::keyClick(view()->textField(), Qt::Key_Down);
    EXPECT_TRUE(view()->tableView()->hasFocus());
    ASSERT_EQ(view()->tableView()->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(view()->tableView()->selectionModel()->selectedRows().first().row(), 0);
    // Moving the selection by keyboard must not count as picking; the closure waits for Return.
    EXPECT_TRUE(events.empty());
    QTest::keyClick(view()->tableView(), Qt::Key_Down);
    EXPECT_EQ(view()->tableView()->selectionModel()->selectedRows().first().row(), 1);
    QTest::keyClick(view()->tableView(), Qt::Key_Return);
    ASSERT_FALSE(events.empty());
    // Row 1 is Bahamas. The closure runs while the picker is still open, and the dismissal follows
    // it.
    EXPECT_EQ(events.front(), "select Bahamas with search '' while open");
    EXPECT_EQ(events.at(1), "dismiss");
    EXPECT_FALSE(picker->isVisible());
}

TEST_F(ListPickerTest, ReturnWithNoRowSelectedDoesNothing) {
    open(rows(3));
    QTest::keyClick(view()->textField(), Qt::Key_Down);
    // Takes the selection away but leaves the focus in the table, so Return arrives there with no
    // row to pick.
    view()->tableView()->clearSelection();
    QTest::keyClick(view()->tableView(), Qt::Key_Return);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(picker->isVisible());
    // Return in the search field picks nothing either.
    view()->textField()->setFocus();
    QTest::keyClick(view()->textField(), Qt::Key_Return);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(picker->isVisible());
    // Down into an empty table moves the focus and selects nothing.
    type("zzz");
    QTest::keyClick(view()->textField(), Qt::Key_Down);
    EXPECT_TRUE(view()->tableView()->hasFocus());
    EXPECT_TRUE(view()->tableView()->selectionModel()->selectedRows().isEmpty());
    QTest::keyClick(view()->tableView(), Qt::Key_Return);
    EXPECT_TRUE(events.empty());
}

TEST_F(ListPickerTest, AClickPicksTheRowSelectFirstThenTheNextOpeningIsUnfiltered) {
    open(rows(6));
    // The search drops the "+", and "1" is contained in all the codes from 10 to 15, so six rows
    // stay.
    type("+1");  // the codes 10 to 15
    ASSERT_EQ(shownTitles(*view()).size(), 6);
    type("2");  // "12": Chile only
    ASSERT_EQ(shownTitles(*view()), (QStringList{"Chile"}));
    // Clicks row 0 of the filtered list, where Chile now stands although it was third in the full
    // one; the pick has to go through the filtered rows.
    QTest::mouseClick(view()->tableView()->viewport(), Qt::LeftButton, {},
                      QPoint(40, rowRect(0).center().y()));
    // The number of dismissals is left open: at least one must follow the selection, and nothing
    // else may.
    ASSERT_GE(events.size(), 2u);
    // The select closure runs before the panel closes and before the search is cleared.
    EXPECT_EQ(events[0], "select Chile with search '+12' while open");
    for (std::size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i], "dismiss");
    EXPECT_FALSE(picker->isVisible());
    // A pick clears both the field and the model's term, unlike Escape, which leaves the query in
    // place.
    EXPECT_EQ(view()->textField()->text(), "");
    EXPECT_EQ(view()->model().searchTerm(), "");

    open(rows(6));
    EXPECT_EQ(view()->textField()->text(), "");
    EXPECT_EQ(shownTitles(*view()).size(), 6);
}

TEST_F(ListPickerTest, EscapeClosesKeepsTheQueryAndTheNextOpeningShowsAllRowsUnderIt) {
    open(rows(6));
    type("den");
    ASSERT_EQ(shownTitles(*view()), (QStringList{"Denmark"}));
    QTest::keyClick(view()->textField(), Qt::Key_Escape);
    EXPECT_FALSE(picker->isVisible());
    EXPECT_EQ(events, (std::vector<std::string>{"dismiss"}));

    open(rows(6));
    EXPECT_EQ(view()->textField()->text(), "den");
    // The kept text does not filter the reopened list; filtering resumes with the next change,
    // when "m" makes the query "denm".
    EXPECT_EQ(shownTitles(*view()).size(), 6);
    type("m");
    EXPECT_EQ(shownTitles(*view()), (QStringList{"Denmark"}));
}

TEST_F(ListPickerTest, APressOutsideAndTheLostActivationCloseWithTheDismissal) {
    open(rows(3));
    // Through the window system, as a real press reaches the application while a popup is open.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(30, 200));
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !picker->isVisible(); }, 10s));
    EXPECT_EQ(events, (std::vector<std::string>{"dismiss"}));

    open(rows(3));
    // What the platform reports when another application takes the activation.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    // Checked without waiting, so the picker has to close within the signal's handling.
    EXPECT_FALSE(picker->isVisible());
    EXPECT_EQ(events, (std::vector<std::string>{"dismiss"}));

    open(rows(3));
    picker->dismiss();
    EXPECT_FALSE(picker->isVisible());
    // Closing by call may report the dismissal more than once; what matters is that it is reported
    // and that no selection is.
    EXPECT_GE(events.size(), 1u);
    for (const auto& event : events) EXPECT_EQ(event, "dismiss");
}

TEST_F(ListPickerTest, HoverPaintsTheRowAndLeavingClearsIt) {
    open(rows(3));
    auto* viewport = view()->tableView()->viewport();
    // A point in the row's empty right part, in the picker's coordinates.
    auto colourOfRow = [&](int row) {
        // The grabbed image starts at the picker's corner, so the point is mapped from the
        // viewport to the picker before its pixel is read.
        const QPoint point =
            viewport->mapTo(picker, QPoint(viewport->width() - 30, rowRect(row).center().y()));
        // Paints the picker afresh on every call, so a polling wait sees the current hover state
        // and not an old picture.
        return testing::grabImage(*picker).pixelColor(point);
    };
    const QColor plain(26, 30, 37);
    QTest::mouseMove(viewport, QPoint(40, rowRect(1).center().y()));
    // Polls because the hover may reach the row only after further events. The tolerance of 2 is
    // tighter than the default 12, which might blur two similar dark colours.
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] { return testing::near(colourOfRow(1), ListItemDelegate::hoverColor(), 2); }));
    EXPECT_TRUE(testing::near(colourOfRow(0), plain, 2));
    QTest::mouseMove(viewport, QPoint(40, rowRect(2).center().y()));
    // Waits for the row just left to turn plain again; row 2 must then already carry the hover
    // colour, so the highlight moves rather than spreads.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return testing::near(colourOfRow(1), plain, 2); }));
    EXPECT_TRUE(testing::near(colourOfRow(2), ListItemDelegate::hoverColor(), 2));
}

}  // namespace
}  // namespace orbis
