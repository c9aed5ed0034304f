// The application's images at a device pixel ratio of 2: every image (the country flags too) has a
// twin drawn at twice the size, and that twin is the one the application loads and shows.
#include <gtest/gtest.h>
#include <QDirIterator>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "Common/Views/Buttons/PrimaryButton.h"
#include "Common/Views/ErrorMessageView/ErrorMessageView.h"
#include "Shared/API/AuthMethod.h"

namespace orbis {
namespace {

TEST(HiDpiImages, TheProgramRunsAtRatioTwo) {
    ASSERT_EQ(qGuiApp->devicePixelRatio(), 2.0);
}

// Every plain image has its @2x twin at exactly twice its size, and imageNamed hands out the twin
// with ratio 2, so it takes the plain one's place in points. The preferences tabs' images are 64 × 64
// for 32 × 32 buttons and serve both ratios as they are.
TEST(HiDpiImages, EveryImageLoadsItsTwiceSizedTwin) {
    int images = 0;
    int flags = 0;
    for (QDirIterator it(QStringLiteral(":/orbis/images")); it.hasNext();) {
        const QString path = it.next();
        const QString name = QFileInfo(path).completeBaseName();
        if (name.endsWith(QStringLiteral("@2x")) || name.startsWith(QStringLiteral("SettingsTab"))) continue;
        ++images;
        if (name.endsWith(QStringLiteral("_flag"))) ++flags;
        SCOPED_TRACE(name.toStdString());
        const QImage plain(path);
        const QImage twin(QStringLiteral(":/orbis/images/%1@2x.png").arg(name));
        ASSERT_FALSE(twin.isNull());
        EXPECT_EQ(twin.size(), plain.size() * 2);
        const auto loaded = imageNamed(name.toStdString());
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->size(), plain.size() * 2);
        EXPECT_EQ(loaded->devicePixelRatio(), 2.0);
        EXPECT_EQ(loaded->deviceIndependentSize().toSize(), plain.size());
        // Asked for ratio 1, the plain image as drawn.
        EXPECT_EQ(*imageNamed(name.toStdString(), 1.0), plain);
    }
    EXPECT_GT(flags, 200);
    EXPECT_GT(images, flags + 30);
    EXPECT_EQ(imageNamed("de_flag")->size(), QSize(40, 30));
}

// A view shows the twin: the error icon's pixmap holds 24 × 24 pixels in its 12 × 12 points.
TEST(HiDpiImages, AViewShowsTheTwin) {
    ErrorMessageView view;
    const QPixmap icon = view.iconImageView()->pixmap();
    EXPECT_EQ(icon.size(), QSize(24, 24));
    EXPECT_EQ(icon.devicePixelRatio(), 2.0);
    EXPECT_EQ(icon.deviceIndependentSize().toSize(), QSize(12, 12));
}

// The primary button stretches its 2× plate by the plate's middle: rounded corners of 6 points
// (12 pixels), a straight edge at half height, the plate's colour to the button's edges.
TEST(HiDpiImages, ThePrimaryButtonStretchesItsTwinByTheMiddle) {
    QWidget window;
    window.resize(240, 80);
    auto* layout = new QVBoxLayout(&window);
    auto* button = new PrimaryButton;
    button->setTitle(QStringLiteral("Continue"));
    layout->addWidget(button);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage shot = button->grab().toImage();
    ASSERT_EQ(shot.size(), button->size() * 2);
    const QColor blue(42, 133, 255);
    const auto near = [&](QPoint at) {
        const QColor c = shot.pixelColor(at);
        return c.alpha() > 250 && std::abs(c.red() - blue.red()) < 5 &&
               std::abs(c.green() - blue.green()) < 5 && std::abs(c.blue() - blue.blue()) < 5;
    };
    const int w = shot.width();
    const int h = shot.height();
    EXPECT_TRUE(near({1, h / 2}));
    EXPECT_TRUE(near({w - 2, h / 2}));
    EXPECT_TRUE(near({w / 2, 1}));
    EXPECT_TRUE(near({w / 2, h - 2}));
    EXPECT_TRUE(near({12, 12}));
    // The corners show what is behind the button.
    for (const QPoint corner : {QPoint(1, 1), QPoint(w - 2, 1), QPoint(1, h - 2), QPoint(w - 2, h - 2)})
        EXPECT_FALSE(near(corner)) << corner.x() << "," << corner.y();
}

}  // namespace
}  // namespace orbis
