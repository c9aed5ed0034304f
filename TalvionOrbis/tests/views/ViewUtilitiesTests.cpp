// Window centring, stacking, emptying a layout, QR codes, the radial gradient, the popover
// background and the centred headlines.
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "Common/Views/CenteredHeadlinesView.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"
#include "Common/Views/PopoverBackgroundView.h"
#include "Common/Views/PopoverView.h"
#include "Common/Views/QRCode.h"
#include "Common/Views/RadialGradientLayer.h"
#include "Common/Views/ViewUtilities.h"
#include "testing/TestSupport.h"

namespace orbis {
namespace {

// Tests small view helpers separately: plain geometry and layout functions first, then QR images,
// then the drawn and composed views. Where a result can be computed by hand, tables and pixel
// samples hold the expected numbers; the QR image is instead saved and read back by an external
// decoder. The cases share no state, and several depend on Qt's own order of events, such as a
// window being shown before its frame is measured or deferred deletions being delivered before a
// pointer is checked.
TEST(WindowCentring, PutsTheFrameInTheMiddleOfTheOtherWithoutScreenBounds) {
    struct Case {
        QRect other;
        QSize size;
        QPoint expected;
    };
    // Each origin is the other's corner plus half the difference in size. The first case gives 100
    // + (800 - 400) / 2 = 300 and 200 + (600 - 300) / 2 = 350; a larger window makes the
    // difference negative, (100 - 300) / 2 = -100.
    const Case cases[] = {
        {{100, 200, 800, 600}, {400, 300}, {300, 350}},
        {{0, 0, 100, 100}, {300, 300}, {-100, -100}},  // bigger than the other: no bound applies
        {{-500, 40, 200, 100}, {200, 100}, {-500, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size.width() << "x" << c.size.height());
        EXPECT_EQ(centeredOrigin(c.other, c.size), c.expected);
    }

    QWidget other;
    other.setGeometry(100, 200, 800, 600);
    QWidget window;
    window.resize(400, 300);
    other.show();
    window.show();
    // Both windows are shown first because a window's frame is known only once it is on screen.
    // The centring is by frame, not by content, so the expectation below uses frameGeometry() for
    // both.
    centerOver(window, other);
    const QPoint expected = centeredOrigin(other.frameGeometry(), window.frameGeometry().size());
    EXPECT_EQ(window.frameGeometry().topLeft(), expected);
    EXPECT_EQ(window.size(), QSize(400, 300));
}

TEST(BringSubviewToFront, RaisesOnlyAChildOfTheView) {
    QWidget view;
    auto* a = new QWidget(&view);
    auto* b = new QWidget(&view);
    auto* c = new QWidget(&view);
    // Raising a widget moves it to the end of its parent's child list, so last() is the topmost.
    // The order goes from a, b, c to b, c, a and then to c, a, b.
    bringSubviewToFront(view, *a);
    EXPECT_EQ(view.children().last(), a);
    bringSubviewToFront(view, *b);
    EXPECT_EQ(view.children().last(), b);

    QWidget stranger;
    // A widget that is not a child must be ignored: it is neither adopted, so the count stays 3,
    // nor does it disturb the order.
    bringSubviewToFront(view, stranger);
    EXPECT_EQ(view.children().last(), b);
    EXPECT_EQ(view.children().size(), 3);
    (void)c;
}

TEST(RemoveAllArrangedSubviews, EmptiesTheLayoutAndDeletesItsWidgets) {
    QWidget owner;
    auto* layout = new QVBoxLayout(&owner);
    removeAllArrangedSubviews(*layout);  // empty: nothing happens
    EXPECT_EQ(layout->count(), 0);

    // QPointer becomes null when its object is destroyed, which lets the test look at the labels
    // after the layout has let go of them.
    QPointer<QLabel> first = new QLabel("one");
    QPointer<QLabel> nested = new QLabel("two");
    layout->addWidget(first);
    auto* row = new QHBoxLayout;
    row->addWidget(nested);
    layout->addLayout(row);
    layout->addStretch();
    // The three items are a widget, a nested layout and a stretch. The label inside the row is not
    // counted here, yet it has to be deleted as well.
    ASSERT_EQ(layout->count(), 3);

    removeAllArrangedSubviews(*layout);
    EXPECT_EQ(layout->count(), 0);
    // The label is still alive at this point: it is detached and hidden at once, but its deletion
    // is only posted, so code still running in one of its handlers can finish.
    ASSERT_TRUE(first);
    EXPECT_EQ(first->parent(), nullptr);
    EXPECT_FALSE(first->isVisible());
    // No event loop runs in this test, so the posted deletions have to be delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(nested.isNull());
}

TEST(QRCode, EncodesAsciiOnly) {
    EXPECT_FALSE(makeQRCodeImage(QString::fromUtf8("caf\u00e9")).has_value());
    EXPECT_FALSE(makeQRCodeImage("").has_value());
    EXPECT_FALSE(makeQRCodeImage(QString(8000, 'x')).has_value());  // longer than the largest version holds
}

TEST(QRCode, AnOtpauthAddressDecodesBackToItsText) {
    const QString address =
        "otpauth://totp/Talvion%20Orbis:eve@example.com?secret=JBFHX9CSUMMI2IFV&issuer=Talvion%20Orbis";
    const auto image = makeQRCodeImage(address);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width(), image->height());
    EXPECT_EQ(image->width() % 3, 0);  // three pixels a module
    // Version 6 at level M holds this address: 41 modules plus a quiet zone of 4 on each side.
    EXPECT_EQ(image->width(), (41 + 8) * 3);

    platform::testing::TemporaryDirectory folder("qr");
    const auto path = folder.path() / "code.png";
    ASSERT_TRUE(image->save(QString::fromStdString(path.string()), "PNG"));
    QProcess zbar;
    // Reading the code back with a separate program proves more than the size does. zbarimg has to
    // be installed; if it cannot be started, the wait returns false and the test fails with the
    // error string.
    zbar.start("zbarimg", {"--quiet", "--raw", QString::fromStdString(path.string())});
    ASSERT_TRUE(zbar.waitForFinished(30000)) << zbar.errorString().toStdString();
    EXPECT_EQ(zbar.exitCode(), 0) << zbar.readAllStandardError().toStdString();
    // The decoder ends its output with a newline, which trimmed() removes before the comparison.
    EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), address);
}

QImage drawn(const RadialGradientLayer& layer, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so without this the checks for untouched pixels
    // would read garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    layer.draw(painter, size);
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

TEST(RadialGradientLayer, PutsItsStopsAtEqualStepsFromZero) {
    struct Case {
        std::size_t colours;
        std::vector<double> stops;
    };
    // Stop i of n is at i / n, so the last one is never at 1: four colours end at 0.75, and the
    // last colour fills the rest up to the radius.
    const Case cases[] = {{0, {}}, {1, {0}}, {2, {0, 0.5}}, {4, {0, 0.25, 0.5, 0.75}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colours);
        RadialGradientLayer layer;
        layer.colors.assign(c.colours, Qt::white);
        EXPECT_EQ(layer.stops(), c.stops);
    }
    RadialGradientLayer two;
    two.colors = {Palette::white8(), Palette::clear()};
    const auto gradient = two.gradient({400, 300});
    ASSERT_TRUE(gradient.has_value());
    ASSERT_EQ(gradient->stops().size(), 2u);
    EXPECT_EQ(gradient->stops()[0].first, 0.0);
    EXPECT_EQ(gradient->stops()[1].first, 0.5);
    EXPECT_EQ(gradient->center(), QPointF(200, 70));  // 80 above the middle
    EXPECT_EQ(gradient->radius(), 325);               // min(400, 300) + 25
}

TEST(RadialGradientLayer, DrawsNothingWithoutColoursAndNothingBeyondItsRadius) {
    RadialGradientLayer none;
    const QImage blank = drawn(none, {200, 200});
    for (int y = 0; y < blank.height(); y += 10) {
        for (int x = 0; x < blank.width(); x += 10) ASSERT_EQ(qAlpha(blank.pixel(x, y)), 0);
    }

    RadialGradientLayer layer;
    layer.colors = {QColor(255, 0, 0), QColor(0, 0, 255)};
    // The smaller side gives the radius, 300 + 25, and the centre is 80 above the middle, 150 - 80
    // = 70.
    const QSize size(600, 300);  // radius 325 round (300, 70)
    const QImage image = drawn(layer, size);
    EXPECT_GT(image.pixelColor(300, 70).red(), 245);  // the first colour at the centre
    // 200 / 325 is about 0.62, past the second stop at 0.5, so the blue is pure and can be
    // compared exactly.
    EXPECT_EQ(image.pixelColor(300 + 200, 70),
              QColor(0, 0, 255));               // the last holds from its stop to the radius
    // This corner is 300 across and 229 down from the centre, about 377 away, so the colour must
    // not be extended past 325.
    EXPECT_EQ(qAlpha(image.pixel(0, 299)), 0);  // beyond the radius
    EXPECT_EQ(qAlpha(image.pixel(599, 299)), 0);
}

TEST(PopoverView, KeepsThePaletteBackgroundBelowItsContentAtItsSize) {
    PopoverView popover;
    auto* content = new QLabel("content", &popover);
    content->setGeometry(10, 10, 40, 20);
    popover.resize(300, 200);
    popover.show();
    ASSERT_NE(popover.backgroundView(), nullptr);
    EXPECT_EQ(popover.backgroundView()->geometry(), QRect(0, 0, 300, 200));
    // The first child is painted first, so the background has to hold that place or it would cover
    // the content.
    EXPECT_EQ(popover.children().first(), popover.backgroundView());
    popover.resize(320, 240);
    EXPECT_EQ(popover.backgroundView()->geometry(), QRect(0, 0, 320, 240));

    const QImage image = popover.grab().toImage();
    // The label covers only x from 10 to 49 and y from 10 to 29, so this point shows the
    // background alone.
    EXPECT_EQ(image.pixelColor(200, 150), Palette::background());
}

TEST(CenteredHeadlinesView, ShowsTitleAndSubtitleCentredAsTyped) {
    CenteredHeadlinesView view;
    view.configure("<b>Verify</b> %2", "Enter the code we sent to <i>you</i>");
    // Tags must not turn into formatting, and %2 must survive because it looks like a
    // QString::arg() placeholder.
    EXPECT_EQ(view.titleLabel()->plainText(), "<b>Verify</b> %2");
    EXPECT_EQ(view.subtitleLabel()->plainText(), "Enter the code we sent to <i>you</i>");

    const auto title = view.titleLabel()->attributedText().attributesAt(0);
    EXPECT_EQ(title.foregroundColor, QColor(Qt::white));
    EXPECT_EQ(title.font, font(FontFace::textSemibold, 17));
    ASSERT_TRUE(title.paragraphStyle.has_value());
    EXPECT_EQ(title.paragraphStyle->alignment, TextAlignment::center);
    EXPECT_EQ(title.paragraphStyle->lineBreakMode, LineBreakMode::byWordWrapping);
    EXPECT_FALSE(title.paragraphStyle->firstLineHeadIndent.has_value());
    const auto subtitle = view.subtitleLabel()->attributedText().attributesAt(0);
    EXPECT_EQ(subtitle.foregroundColor, Palette::white60());
    EXPECT_EQ(subtitle.font, font(FontFace::textRegular, 13));
}

TEST(CenteredHeadlinesView, WrapsALongSubtitleToItsWidth) {
    QString words;
    while (words.size() < 2000) words += "authenticator ";
    words.truncate(2000);
    // With no space to break at, this text fits only if the label also breaks inside a word.
    const QString unbroken(2000, 'w');
    for (const QString& subtitle : {words, unbroken}) {
        SCOPED_TRACE(subtitle.left(20).toStdString());
        CenteredHeadlinesView view;
        view.configure("Title", subtitle);
        const int lineHeight =
            static_cast<int>(maximumLineHeight(FontMetrics::of(*font(FontFace::textRegular, 13))));
        EXPECT_EQ(view.subtitleLabel()->plainText().size(), 2000);
        // Every character is shown, in lines no wider than the view, and the block makes room for them.
        const int subtitleHeight = view.subtitleLabel()->heightForWidth(300);
        // Twenty lines or fewer would mean at least 100 characters in 300 pixels, 3 pixels each,
        // so a lower height would show that text is cut off or runs past the edge.
        EXPECT_GT(subtitleHeight, 20 * lineHeight);
        EXPECT_GE(view.heightForWidth(300), subtitleHeight + view.titleLabel()->heightForWidth(300));
    }
}

}  // namespace
}  // namespace orbis
