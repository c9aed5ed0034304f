// The error tooltip on a manual clock, and the error views.
#include <memory>

#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "ControlTestSupport.h"
#include "Common/Views/ErrorMessageView/ErrorMessageView.h"
#include "Common/Views/ErrorView/ErrorView.h"
#include "Common/Views/Tooltip/TooltipView.h"
#include "testing/ManualScheduler.h"

namespace orbis {
namespace {

using namespace std::chrono_literals;

// Checks where the error tooltip stands, how it fades, how it is dismissed and how it is torn
// down, then the text, icon and colours of the error views. The tooltip cases share a shown
// container whose group holds an input, so the anchor's position has to be mapped through two
// levels. show() puts the tooltip into the container, and its fade moves only when a case advances
// the manual scheduler, which makes alpha exact at a chosen moment. A fade takes 200 ms either
// way, and a show that arrives during a dismissal is held back until that time is over.
class TooltipTest : public ::testing::Test {
  protected:
    TooltipTest() {
        container.resize(360, 260);
        group = new QWidget(&container);
        group->setGeometry(10, 20, 300, 120);
        anchor = new QLineEdit(group);
        anchor->setGeometry(20, 30, 220, 32);
        tooltip = std::make_unique<TooltipView>(scheduler);
        // isVisible() is true for a child only while its ancestors are shown, so the container
        // must be shown before a case runs. The group and the input exist by now and become
        // visible with it.
        container.show();
    }

    // The anchor's own geometry is relative to the group, while the tooltip is placed in the
    // container. At the start this gives (10 + 20, 20 + 30), so the frame is (30, 50) with size
    // 220 x 32.
    QRect anchorFrame() const { return QRect(anchor->mapTo(&container, QPoint(0, 0)), anchor->size()); }
    QString shownMessage() const { return tooltip->errorMessageView()->messageLabel()->plainText(); }
    // Counts direct children whether visible or not, which tells a tooltip that has left the
    // container from one that is merely hidden.
    int tooltipsIn(const QWidget& widget) const {
        int count = 0;
        for (QObject* child : widget.children()) count += dynamic_cast<TooltipView*>(child) ? 1 : 0;
        return count;
    }

    platform::testing::ManualScheduler scheduler;
    QWidget container;
    QWidget* group;
    QLineEdit* anchor;
    // Declared last so that it is destroyed first. While shown it is also a child of the
    // container, which would otherwise delete it before this pointer did, and the scheduler has to
    // outlive the fades that run on it.
    std::unique_ptr<TooltipView> tooltip;
};

TEST_F(TooltipTest, SitsUnderTheAnchorFadesInAndFollowsIt) {
    tooltip->show("Wrong organization", container, *anchor);
    EXPECT_EQ(tooltip->parentWidget(), &container);
    EXPECT_TRUE(tooltip->isVisible());
    EXPECT_DOUBLE_EQ(tooltip->alpha(), 0.0);
    const QRect frame = anchorFrame();
    // The tooltip overlaps its anchor by 4 pixels: 50 + 32 - 4 = 78.
    EXPECT_EQ(tooltip->y(), frame.top() + frame.height() - 4);
    EXPECT_EQ(tooltip->x(), frame.left());
    EXPECT_LE(tooltip->width(), frame.width());
    EXPECT_EQ(shownMessage(), "Wrong organization");

    scheduler.advance(200ms);
    EXPECT_DOUBLE_EQ(tooltip->alpha(), 1.0);
    // alpha() alone could be just a stored number; the effect shows that the value reaches what is
    // painted.
    auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(tooltip->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 1.0);

    // The arrow's tip is 18 from the leading edge, the bubble's fill below it.
    const QImage image = testing::grabImage(*tooltip);
    EXPECT_TRUE(testing::near(image.pixelColor(18, 1), TooltipView::strokeColor(), 30));
    EXPECT_TRUE(testing::near(image.pixelColor(8, 14), TooltipView::fillColor(), 4));
    EXPECT_TRUE(testing::near(image.pixelColor(image.width() - 3, image.height() - 3),
                              TooltipView::strokeColor(), 30));

    // It follows the anchor when the container lays out again, and an ancestor that moves.
    anchor->setGeometry(40, 60, 180, 32);
    // The anchor is now at (10 + 40, 20 + 60) = (50, 80), so the tooltip belongs at (50, 108)
    // without another show(). Moving the group to the origin then gives (40, 88), although the
    // anchor's own geometry stays the same.
    EXPECT_EQ(tooltip->pos(), QPoint(anchorFrame().left(), anchorFrame().top() + 32 - 4));
    EXPECT_LE(tooltip->width(), 180);
    group->move(0, 0);
    EXPECT_EQ(tooltip->pos(), QPoint(anchorFrame().left(), anchorFrame().top() + 32 - 4));
}

// A bubble never covers another control: with the next input right under its anchor it stands above
// the anchor, arrow down; it goes back under when that input is gone, or when above has no room.
TEST_F(TooltipTest, StandsAboveTheAnchorWhereItWouldCoverTheNextInput) {
    auto* next = new QLineEdit(group);
    next->setGeometry(20, 70, 220, 32);
    // A child added to a parent that is already visible stays hidden until it is shown, and the
    // hidden case further down shows that a hidden input does not push the tooltip upwards.
    next->show();
    tooltip->show("Wrong address", container, *anchor);
    const QRect frame = anchorFrame();
    // Below the anchor the tooltip would start at 78, and the next input starts at 20 + 70 = 90,
    // which leaves only 12 pixels.
    EXPECT_TRUE(tooltip->isAbove());
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. The same overlap of 4
    // applies from above: the lower edge is at 50 + 4 = 54.
    EXPECT_EQ(tooltip->geometry().bottom() + 1, frame.top() + 4);
    EXPECT_EQ(tooltip->x(), frame.left());
    EXPECT_FALSE(tooltip->geometry().intersects(QRect(next->mapTo(&container, QPoint()), next->size())));
    // The arrow is drawn at the bottom, pointing at the anchor: the bubble's fill reaches the top.
    scheduler.advance(200ms);
    const QImage drawn = tooltip->grab().toImage();
    EXPECT_EQ(drawn.pixelColor(tooltip->width() / 2, 4), TooltipView::fillColor());
    EXPECT_NE(drawn.pixelColor(tooltip->width() / 2, drawn.height() - 4), TooltipView::fillColor());

    next->hide();
    tooltip->show("Wrong address", container, *anchor);
    EXPECT_FALSE(tooltip->isAbove());
    EXPECT_EQ(tooltip->y(), frame.top() + frame.height() - 4);

    // No room above (the anchor at the container's top): under it, as before.
    next->show();
    // Puts the anchor's top at -25 + 30 = 5, so a tooltip above it would have to fit into 9
    // pixels. Staying inside the container wins over keeping clear of the next input.
    group->move(10, -25);
    tooltip->show("Wrong address", container, *anchor);
    EXPECT_FALSE(tooltip->isAbove());
}

TEST_F(TooltipTest, ALongMessageWrapsAndTheBubbleGrowsDownwards) {
    tooltip->show("Short", container, *anchor);
    const QRect shortFrame = tooltip->geometry();
    tooltip->show(QString("This organization identifier is not known here, check it and try again ").repeated(3),
                  container, *anchor);
    const QRect longFrame = tooltip->geometry();
    // The top edge is fixed by the anchor, so extra lines may only move the lower edge. The width
    // stops at the anchor's 220 pixels, which is what forces the wrapping.
    EXPECT_EQ(longFrame.top(), shortFrame.top());
    EXPECT_EQ(longFrame.width(), anchor->width());
    EXPECT_GT(longFrame.height(), shortFrame.height() + 20);
}

TEST_F(TooltipTest, AShowRightAfterADismissShowsTheNewMessageOnlyAfterTheFade) {
    tooltip->show("First", container, *anchor);
    scheduler.advance(200ms);
    tooltip->dismiss();
    EXPECT_TRUE(tooltip->dismissIsInProgress());
    tooltip->show("Second", container, *anchor);
    EXPECT_FALSE(tooltip->isVisible());  // the fading tooltip leaves at once
    EXPECT_EQ(tooltipsIn(container), 0);

    // The second message waits for the full 200 ms counted from the dismissal, although the
    // tooltip is already out of the container. Stopping 1 ms short pins that boundary.
    scheduler.advance(199ms);
    EXPECT_FALSE(tooltip->isVisible());
    scheduler.advance(1ms);
    EXPECT_FALSE(tooltip->dismissIsInProgress());
    EXPECT_TRUE(tooltip->isVisible());
    EXPECT_EQ(shownMessage(), "Second");
    EXPECT_DOUBLE_EQ(tooltip->alpha(), 0.0);
    scheduler.advance(200ms);
    EXPECT_DOUBLE_EQ(tooltip->alpha(), 1.0);
}

TEST_F(TooltipTest, TwoShowsKeepOneTooltipWithTheNewMessage) {
    tooltip->show("First", container, *anchor);
    scheduler.advance(200ms);
    tooltip->show("Second", container, *anchor);
    EXPECT_EQ(tooltipsIn(container), 1);
    EXPECT_EQ(shownMessage(), "Second");
    // A replaced message fades in from zero again, even though the first one was fully opaque.
    EXPECT_DOUBLE_EQ(tooltip->alpha(), 0.0);
}

TEST_F(TooltipTest, DismissWhenHiddenEndsWithNoDismissalInProgress) {
    tooltip->dismiss();
    EXPECT_FALSE(tooltip->isVisible());
    // Dismissing with nothing shown may still count as in progress for a while, so the flag is
    // read only after a whole fade.
    scheduler.advance(200ms);
    EXPECT_FALSE(tooltip->dismissIsInProgress());
    EXPECT_EQ(tooltipsIn(container), 0);

    // A shown one leaves its container when the fade has ended; a screen tap dismisses too.
    tooltip->show("Shown", container, *anchor);
    scheduler.advance(200ms);
    tooltip->onScreenTap();
    scheduler.advance(100ms);
    // Halfway through the 200 ms, and the tooltip must still be in its container; it is taken out
    // only at the end.
    EXPECT_NEAR(tooltip->alpha(), 0.5, 1e-9);
    EXPECT_EQ(tooltip->parentWidget(), &container);
    scheduler.advance(100ms);
    EXPECT_EQ(tooltip->parentWidget(), nullptr);
    EXPECT_FALSE(tooltip->isVisible());
}

TEST_F(TooltipTest, DestroyedMidFadeLeavesNothingToRun) {
    tooltip->show("First", container, *anchor);
    tooltip->dismiss();
    tooltip->show("Second", container, *anchor);
    // The dismissal and the postponed second show have left work on the scheduler that refers to
    // the tooltip. Its destructor must cancel all of it, or advancing the clock would call into a
    // deleted object.
    EXPECT_GT(scheduler.pendingCount(), 0u);
    tooltip.reset();
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    scheduler.advance(1s);
    EXPECT_EQ(tooltipsIn(container), 0);
}

TEST_F(TooltipTest, AnAnchorOutsideTheContainerOrGoneShowsNothing) {
    QWidget elsewhere;
    tooltip->show("Nowhere", container, elsewhere);
    EXPECT_FALSE(tooltip->isVisible());
    // Refusing the anchor must happen before anything is scheduled, so no fade or retry is left
    // behind.
    EXPECT_EQ(scheduler.pendingCount(), 0u);

    // A retry whose anchor went in the meantime does nothing.
    tooltip->show("First", container, *anchor);
    tooltip->dismiss();
    tooltip->show("Second", container, *anchor);
    // The fixture's pointer dangles from here on, so nothing below may read it. The postponed show
    // has to notice by itself that its anchor is gone.
    delete anchor;
    scheduler.advance(1s);
    EXPECT_FALSE(tooltip->isVisible());
}

TEST_F(TooltipTest, MarkupMarksAndLongMessagesStayPlain) {
    const QString messages[] = {
        QStringLiteral("<b>bold</b> <a href='x'>link</a> &lt;"),
        QString::fromUtf8("\xE2\x80\x8Fمرحبا\xE2\x80\xAE abc"),
        QString(10000, QChar('m')),
    };
    for (const auto& message : messages) {
        SCOPED_TRACE(message.left(20).toStdString());
        tooltip->show(message, container, *anchor);
        scheduler.advance(200ms);
        // The text must come back character for character: tags and entities are not interpreted,
        // direction marks are not stripped, and 10000 characters are not cut.
        EXPECT_EQ(shownMessage(), message);
        EXPECT_LE(tooltip->width(), anchor->width());
        tooltip->repaint();
    }
}

TEST(ErrorMessageView, NoMessageEmptiesTheLabel) {
    ErrorMessageView view;
    view.setMessage(QString("Code expired"));
    EXPECT_EQ(view.messageLabel()->plainText(), "Code expired");
    const auto color = view.messageLabel()->attributedText().attributesAt(0).foregroundColor;
    ASSERT_TRUE(color.has_value());
    EXPECT_EQ(*color, QColor(246, 79, 100));
    EXPECT_EQ(view.iconImageView()->geometry(), QRect(0, 2, 12, 12));
    ASSERT_FALSE(view.iconImageView()->pixmap().isNull());
    view.setMessage(std::nullopt);
    EXPECT_TRUE(view.messageLabel()->plainText().isEmpty());
}

// A banner kept hidden until an error comes (the welcome screen's) has not read its icon; shown, it
// has it before it is drawn.
TEST(ErrorMessageView, ReadsItsIconWhenFirstShown) {
    QWidget window;
    window.resize(300, 100);
    auto* banner = new ErrorView(&window);
    banner->hide();
    window.show();
    // The icon is the only QLabel in the banner, since the message label is another kind of
    // widget; that is why index 0 is the icon.
    const QList<QLabel*> labels = banner->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_TRUE(labels[0]->pixmap().isNull());
    banner->show();
    EXPECT_FALSE(labels[0]->pixmap().isNull());
}

TEST(ErrorView, DrawsThePaleBannerAroundItsMessage) {
    ErrorView view;
    view.errorMessageView()->setMessage(QString("Something went wrong"));
    // A widget without a height for its width reports a value below zero, so 40 stands in to keep
    // the view drawable.
    view.resize(260, view.heightForWidth(260) > 0 ? view.heightForWidth(260) : 40);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.errorMessageView()->geometry().left(), 16);
    EXPECT_EQ(view.errorMessageView()->geometry().top(), 7);
    const QImage image = testing::grabImage(view);
    EXPECT_TRUE(testing::near(image.pixelColor(image.width() / 2, 0), ErrorView::strokeColor(), 6));
    // x = 6 lies left of the message view, which starts at 16, so no icon or text can colour this
    // sample.
    EXPECT_TRUE(testing::near(image.pixelColor(6, image.height() / 2), ErrorView::fillColor(), 2));
}

}  // namespace
}  // namespace orbis
