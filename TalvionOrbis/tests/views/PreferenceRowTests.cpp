// The checkbox row with its click-through description, the dropdown row and the dropdown view.
#include <QApplication>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

#include "Common/Views/Checkbox/Checkbox.h"
#include "Common/Views/Dropdown/DropdownView.h"
#include "Preferences/General/Views/DropdownRow.h"

namespace orbis {
namespace {

class CheckboxTest : public ::testing::Test {
  protected:
    // Each TEST_F gets a fresh fixture, so clicks starts at 0 and the checkbox starts unchecked.
    // The callback also checks that the sender it receives is this very checkbox.
    CheckboxTest() {
        checkbox.setTitle(QString("Launch"));
        checkbox.setDescription(QString("Start at login"));
        checkbox.resize(400, 30);
        checkbox.onClick = [this](Checkbox& sender) {
            EXPECT_EQ(&sender, &checkbox);
            ++clicks;
        };
        checkbox.show();
    }
    // Delivers the event synchronously to the checkbox itself, even when the point lies over one
    // of its children, so the row's own handlers see the whole press, move and release. `buttons`
    // is the state after the event: LeftButton for a press or a drag, NoButton for a release.
    void send(QEvent::Type type, QPoint point, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(point), checkbox.mapToGlobal(QPointF(point)), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(&checkbox, &event);
    }
    // geometry() is in the parent's coordinates, so this centre suits send() as long as the label
    // sits directly in the checkbox; the same goes for onSwitch().
    QPoint inDescription() const { return checkbox.descriptionLabel()->geometry().center(); }
    QPoint onSwitch() const { return checkbox.button()->geometry().center(); }

    Checkbox checkbox;
    int clicks = 0;
};

TEST_F(CheckboxTest, APressOnTheDescriptionDraggedOntoTheSwitchTogglesOnce) {
    ASSERT_EQ(checkbox.button()->checkState(), Qt::Unchecked);
    send(QEvent::MouseButtonPress, inDescription(), Qt::LeftButton);
    EXPECT_TRUE(checkbox.button()->isDown());
    send(QEvent::MouseMove, onSwitch(), Qt::LeftButton);
    EXPECT_TRUE(checkbox.button()->isDown());
    send(QEvent::MouseButtonRelease, onSwitch(), Qt::NoButton);
    EXPECT_EQ(checkbox.button()->checkState(), Qt::Checked);
    EXPECT_FALSE(checkbox.button()->isDown());
    EXPECT_EQ(clicks, 1);

    // Dragged off both, released: nothing.
    send(QEvent::MouseButtonPress, inDescription(), Qt::LeftButton);
    // Leaving both areas must lift the switch again, so the release that follows finds nothing
    // held down and the count stays at 1.
    send(QEvent::MouseMove, QPoint(2, 2), Qt::LeftButton);
    EXPECT_FALSE(checkbox.button()->isDown());
    send(QEvent::MouseButtonRelease, QPoint(2, 2), Qt::NoButton);
    EXPECT_EQ(checkbox.button()->checkState(), Qt::Checked);
    EXPECT_EQ(clicks, 1);

    // A click on the switch itself toggles it and reports once.
    QTest::mouseClick(checkbox.button(), Qt::LeftButton);
    EXPECT_EQ(checkbox.button()->checkState(), Qt::Unchecked);
    // The callback reports a change in either direction: this click unchecked the box and still
    // counted.
    EXPECT_EQ(clicks, 2);

    // A click delivered to the description label itself reaches the row through it.
    QTest::mouseClick(checkbox.descriptionLabel(), Qt::LeftButton);
    EXPECT_EQ(checkbox.button()->checkState(), Qt::Checked);
    EXPECT_EQ(clicks, 3);
}

TEST_F(CheckboxTest, ADisabledCheckboxIgnoresPresses) {
    // Only the inner switch is disabled, not the row, so the row still receives the press and has
    // to respect the switch's state by itself.
    checkbox.button()->setEnabled(false);
    send(QEvent::MouseButtonPress, inDescription(), Qt::LeftButton);
    EXPECT_FALSE(checkbox.button()->isDown());
    send(QEvent::MouseButtonRelease, inDescription(), Qt::NoButton);
    QTest::mouseClick(checkbox.button(), Qt::LeftButton);
    EXPECT_EQ(checkbox.button()->checkState(), Qt::Unchecked);
    EXPECT_EQ(clicks, 0);
}

TEST_F(CheckboxTest, WithoutATitleTheSwitchMovesToTheLeadingEdge) {
    EXPECT_EQ(checkbox.button()->x(), 116);
    // The description starts 22 pixels right of the switch's left edge, at 138.
    EXPECT_EQ(checkbox.descriptionLabel()->x(), 116 + 18 + 4);
    // Clearing the title collapses its label to zero width and lets the switch slide from 116 to
    // 0. Setting a title again must bring back the same 116, so the title column is not lost for
    // good.
    checkbox.setTitle(std::nullopt);
    EXPECT_EQ(checkbox.button()->x(), 0);
    EXPECT_EQ(checkbox.titleLabel()->width(), 0);
    EXPECT_TRUE(checkbox.titleLabel()->plainText().isEmpty());
    checkbox.setTitle(QString("Again"));
    EXPECT_EQ(checkbox.button()->x(), 116);
    checkbox.setTag(3);
    EXPECT_EQ(checkbox.tag(), 3);
}

TEST(DropdownRow, ConfigureAppendsSelectsAndReplacesTheCallback) {
    DropdownRow row;
    int first = 0;
    std::vector<int> picked;
    row.configure("Protocol", {"Automatic", "IKEv2", "OpenVPN"}, "IKEv2", [&](int) { ++first; });
    EXPECT_EQ(row.button()->count(), 3);
    EXPECT_EQ(row.button()->currentIndex(), 1);
    // The second call keeps the three earlier items, so "ikev2" lands at index 3 and "WireGuard"
    // at 4. A match that ignored case would stop at "IKEv2", index 1.
    row.configure("Protocol", {"ikev2", "WireGuard"}, "ikev2", [&](int index) { picked.push_back(index); });
    EXPECT_EQ(row.button()->count(), 5);
    EXPECT_EQ(row.button()->currentIndex(), 3);  // case counts
    EXPECT_EQ(row.titleLabel()->plainText(), "Protocol");
    // The signal is emitted by hand because QComboBox sends activated only for a user's choice.
    // That picked holds just the 4 also shows that the selection made inside configure was not
    // reported, and that the index counts the items of earlier calls.
    emit row.button()->activated(4);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(picked, std::vector<int>{4});
    EXPECT_EQ(row.button()->width(), 159);
}

class DropdownViewTest : public ::testing::Test {
  protected:
    // Reads the enabled flag from the combo box's model, which must be a QStandardItemModel.
    // `index` has to name an existing row, since item() returns null for others.
    bool rowEnabled(int index) const {
        auto* model = qobject_cast<QStandardItemModel*>(view.dropdownButton()->model());
        return model->item(index)->isEnabled();
    }
    DropdownView view;
};

TEST_F(DropdownViewTest, BuildsSeparatorsHeadersAndCutItems) {
    QImage flag(16, 12, QImage::Format_ARGB32);
    flag.fill(Qt::red);
    // Five groups give five rows, but not one each: the first header uses only its first item (row
    // 0), the empty and the absent header add nothing, the three plain items become rows 1 to 3,
    // and the separator is row 4.
    view.setItems({
        {DropdownItemType::header, std::vector<DropdownItem>{{1, "Europe", {}}, {2, "Ignored", {}}, {3, "Too", {}}}},
        {DropdownItemType::header, std::vector<DropdownItem>{}},
        {DropdownItemType::header, std::nullopt},
        {DropdownItemType::other,
         std::vector<DropdownItem>{{10, QString(30, 'a'), flag}, {11, QString(31, 'b'), {}}, {std::nullopt, "No id", {}}}},
        {DropdownItemType::separator, std::nullopt},
    });
    const auto& rows = view.menuItems();
    ASSERT_EQ(rows.size(), 5u);
    ASSERT_EQ(view.dropdownButton()->count(), 5);
    EXPECT_EQ(view.dropdownButton()->itemText(0), "Europe");
    EXPECT_FALSE(rowEnabled(0));
    EXPECT_EQ(view.dropdownButton()->itemText(1), QString(30, 'a'));
    EXPECT_FALSE(view.dropdownButton()->itemIcon(1).isNull());
    // Names are cut after 30 characters: the 30 letters of row 1 stay whole, while 31 become 30
    // plus an ellipsis. The stored item below keeps its full name, so callbacks can still hand out
    // the uncut text.
    EXPECT_EQ(view.dropdownButton()->itemText(2), QString(30, 'b') + QChar(0x2026));
    EXPECT_EQ(rows[2].dropdownItem->name, QString(31, 'b'));
    // An item without an id gets tag 0, which is what lets selectItem(0) find it.
    EXPECT_EQ(rows[3].tag, 0);
    EXPECT_EQ(rows[4].type, DropdownItemType::separator);

    // The menu only grows.
    view.setItems({{DropdownItemType::other, std::vector<DropdownItem>{{12, "More", {}}}}});
    EXPECT_EQ(view.dropdownButton()->count(), 6);
    EXPECT_EQ(view.dropdownButton()->itemText(0), "Europe");
}

TEST_F(DropdownViewTest, SelectingByTagPicksTheFirstChoosableMatch) {
    std::vector<QString> chosen;
    view.onDropdownValueChange = [&](const DropdownItem& item) { chosen.push_back(item.name); };
    view.setItems({
        {DropdownItemType::header, std::vector<DropdownItem>{{5, "Header", {}}}},
        {DropdownItemType::other,
         std::vector<DropdownItem>{{7, "First seven", {}}, {7, "Second seven", {}}, {std::nullopt, "Untagged", {}}}},
    });
    // The rows are the header at 0, the two sevens at 1 and 2, and the untagged item at 3. Both
    // sevens match, and the earlier row wins.
    view.selectItem(7);
    EXPECT_EQ(view.dropdownButton()->currentText(), "First seven");
    view.selectItem(0);  // the header's default tag is never chosen; the untagged item is
    EXPECT_EQ(view.dropdownButton()->currentText(), "Untagged");
    // A tag that matches no row leaves the current selection alone.
    view.selectItem(99);
    EXPECT_EQ(view.dropdownButton()->currentText(), "Untagged");

    // The row decides which item is reported, not its tag: looking up tag 7 would have given
    // "First seven".
    emit view.dropdownButton()->activated(2);
    EXPECT_EQ(chosen, std::vector<QString>{"Second seven"});
    // With the callback cleared, a choice must pass without a call, so the list stays at one
    // entry.
    view.onDropdownValueChange = nullptr;
    emit view.dropdownButton()->activated(1);
    EXPECT_EQ(chosen.size(), 1u);
}

TEST_F(DropdownViewTest, MarkupMarksAndLongNamesStayPlain) {
    const QString markup = "<b>x</b>&amp;";
    // The literal is split before abc because a, b and c are hex digits and would otherwise be
    // read as part of the last escape.
    const QString marks = QString::fromUtf8("\xE2\x80\x8F\xE2\x80\xAE" "abc");
    const QString huge(10000, QChar('n'));
    view.setItems({{DropdownItemType::other, std::vector<DropdownItem>{{1, markup, {}}, {2, marks, {}}, {3, huge, {}}}}});
    EXPECT_EQ(view.dropdownButton()->itemText(0), markup);
    EXPECT_EQ(view.dropdownButton()->itemText(1), marks);
    EXPECT_EQ(view.dropdownButton()->itemText(2), QString(30, 'n') + QChar(0x2026));
    view.show();
    // repaint() draws at once instead of waiting for the event loop, so the painting code really
    // runs with these texts inside the test.
    view.repaint();

    DropdownRow row;
    // A null callback is accepted, and the selection finds the marked text by exact comparison at
    // index 1.
    row.configure(markup, {huge, marks}, marks, nullptr);
    row.show();
    row.repaint();
    EXPECT_EQ(row.titleLabel()->plainText(), markup);
    EXPECT_EQ(row.button()->currentIndex(), 1);
}

}  // namespace
}  // namespace orbis
