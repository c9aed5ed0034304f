// The texts of the alerts, the quit confirmation and the error bubble fit where they are drawn, at
// the normal font and (the views_large_font_tests run) at a system font one and a half times as
// large.
#include <memory>

#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTest>

#include <gtest/gtest.h>

#include "Common/Views/AlertDialog.h"
#include "Common/Views/Tooltip/TooltipView.h"
#include "Core/AppDelegate.h"
#include "Shared/Localization.h"
#include "TextFit.h"
#include "testing/ManualScheduler.h"

namespace orbis::testing {
namespace {

QString text(const char* key) {
    return QString::fromStdString(localized(key));
}

// The application's alerts with their own texts, each shown over a window.
TEST(TextFitAlerts, EveryAlertShowsItsTextsWhole) {
    struct Row {
        const char* name;
        QString message;
        QString information;
        std::vector<QString> buttons;
    };
    const std::vector<Row> rows{
        {"protocol-change",
         text("vpn_protocol_change_title"),
         text("vpn_protocol_change_message"),
         {text("ok"), text("cancel")}},
        {"sablegate",
         text("sablegate_toggle_popup_title"),
         text("sablegate_toggle_popup_message"),
         {text("ok"), text("cancel")}},
        {"too-many-apps", text("too_many_apps_title"), text("too_many_apps_message"), {text("close")}},
        {"activity-log",
         text("activity_log_not_shown_title"),
         text("activity_log_folder_message").arg(QStringLiteral("/home/ada/.local/state/talvion-orbis/logs")),
         {text("ok")}},
        {"sign-in-refused",
         text("couldnt_sign_you_in"),
         text("API_UNKNOWN_ERROR"),
         {text("close"), text("continue")}},
    };
    QWidget window;
    window.resize(400, 300);
    window.show();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<AlertButton> buttons;
        for (const QString& title : row.buttons) buttons.push_back({title, nullptr});
        QPointer<AlertDialog> alert =
            showAlert(&window, row.message, row.information, AlertStyle::warning, std::move(buttons));
        ASSERT_FALSE(alert.isNull());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(alert.data()));
        expectTextsFit(*alert, "alert", row.name);
        alert->done(QDialog::Rejected);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The confirmation a quit with a running connection asks for.
TEST(TextFitAlerts, TheQuitConfirmationShowsItsTextsWhole) {
    std::unique_ptr<QMessageBox> box(AppDelegate::makeQuitConfirmation());
    box->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
    expectTextsFit(*box, "alert", "quit-confirmation");
}

// The error bubble under a field, with the longest message the screens give.
TEST(TextFitAlerts, TheErrorBubbleShowsItsMessageWhole) {
    platform::testing::ManualScheduler scheduler;
    QWidget container;
    container.resize(360, 260);
    auto* anchor = new QLineEdit(&container);
    anchor->setGeometry(20, 30, 280, 32);
    container.show();
    TooltipView tooltip(scheduler);
    tooltip.show(text("API_UNKNOWN_ERROR") + QLatin1Char(' ') + text("too_many_apps_message"), container,
                 *anchor);
    scheduler.advance(std::chrono::seconds(1));
    expectTextsFit(container, "tooltip", "long-message");
}

// Rows drawn by a delegate 12 px high.
class LowRows final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {0, 12}; }
};

// The walk measures the rows of a list in view: a text wider than its row, a row lower than a line
// of its font; rows scrolled out of view are not measured.
TEST(TextFitRows, RowsThatCutTheirTextAreFound) {
    QStringList names{QStringLiteral("Short"), QStringLiteral("A name far too long for the list")};
    for (int i = 0; i < 20; ++i) names << QStringLiteral("Another name far too long, out of view");
    QStringListModel model(names);
    QListView list;
    list.setModel(&model);
    list.setFixedSize(120, 60);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    const auto found = [&](const char* what) {
        const std::vector<std::string> clipped = clippedTexts(list);
        return std::count_if(clipped.begin(), clipped.end(),
                             [&](const std::string& line) { return line.find(what) != std::string::npos; });
    };
    EXPECT_EQ(found("row 1 \"A name far too long for the list\""), 1);
    EXPECT_EQ(found("row 0 "), 0) << "its row is wider than the list, its text is not";
    EXPECT_EQ(found("row 19 "), 0) << "out of view";

    LowRows low;
    list.setItemDelegate(&low);
    list.doItemsLayout();
    EXPECT_EQ(found("\"Short\""), 1) << "a row lower than a line of its font";
    list.setItemDelegate(nullptr);

    model.setStringList({QStringLiteral("Short"), QStringLiteral("Fits")});
    list.doItemsLayout();
    EXPECT_EQ(clippedTexts(list), std::vector<std::string>{});
}

}  // namespace
}  // namespace orbis::testing
