// The progress indicator: the spinner takes the control's place and turns at its centre in its tint.
#include <QHBoxLayout>
#include <QPushButton>

#include <gtest/gtest.h>

#include "Common/Views/Palette.h"
#include "Common/Views/ProgressIndicator.h"
#include "Common/Views/Spinner.h"
#include "testing/TestSupport.h"

namespace orbis {
namespace {

class ProgressIndicatorTest : public ::testing::Test {
  protected:
    ProgressIndicatorTest() {
        window.resize(300, 100);
        auto* layout = new QHBoxLayout(&window);
        button = new QPushButton("Continue", &window);
        button->setFixedSize(120, 40);
        neighbour = new QPushButton("Back", &window);
        layout->addWidget(button);
        layout->addWidget(neighbour);
        window.show();
    }

    static QPoint centre(const QWidget& widget) {
        const QRect r = widget.geometry();
        return r.topLeft() + QPoint(r.width() / 2, r.height() / 2);
    }

    QWidget window;
    QPushButton* button;
    QPushButton* neighbour;
};

TEST_F(ProgressIndicatorTest, ShownTheControlHidesAndTheSpinnerTurnsAtItsCentreInItsTint) {
    ProgressIndicator indicator(Palette::green());
    const QPoint neighbourBefore = neighbour->pos();
    indicator.show(*button);

    Spinner* spinner = indicator.spinner();
    ASSERT_NE(spinner, nullptr);
    EXPECT_FALSE(button->isVisible());
    EXPECT_EQ(indicator.placeholder(), button);
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_EQ(spinner->parentWidget(), &window);
    EXPECT_EQ(spinner->size(), QSize(16, 16));
    EXPECT_EQ(centre(*spinner), centre(*button));
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_EQ(neighbour->pos(), neighbourBefore);  // the control keeps its place in the layout

    // It turns: the solid spoke moves on as the animation runs.
    const int first = spinner->leadingSpoke();
    EXPECT_TRUE(platform::testing::waitUntil([&] { return spinner->leadingSpoke() != first; }));

    // It draws in its tint.
    const QImage image = spinner->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    int tinted = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const QColor& green = Palette::green();
            if (std::abs(pixel.red() - green.red()) < 40 && std::abs(pixel.green() - green.green()) < 40 &&
                std::abs(pixel.blue() - green.blue()) < 40)
                ++tinted;
        }
    }
    EXPECT_GT(tinted, 8);

    // It follows the control when the layout moves it.
    const QPoint buttonBefore = button->pos();
    window.resize(500, 160);
    ASSERT_NE(button->pos(), buttonBefore);
    EXPECT_EQ(centre(*spinner), centre(*button));

    indicator.show(*button);  // again over the same control: nothing changes
    indicator.hide();
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(indicator.placeholder(), nullptr);
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_EQ(spinner->parentWidget(), nullptr);
    EXPECT_FALSE(spinner->isAnimating());
    EXPECT_FALSE(button->sizePolicy().retainSizeWhenHidden());
}

TEST_F(ProgressIndicatorTest, HideAloneUnhidesNothing) {
    ProgressIndicator indicator(Qt::white);
    button->hide();
    indicator.hide();
    EXPECT_FALSE(button->isVisible());
    EXPECT_EQ(indicator.spinner()->parentWidget(), nullptr);
    EXPECT_FALSE(indicator.spinner()->isAnimating());
}

TEST_F(ProgressIndicatorTest, KeepsItsTintForEveryShowAndSurvivesItsParent) {
    ProgressIndicator indicator(Palette::blue());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        indicator.show(*button);
        ASSERT_TRUE(indicator.spinner()->tintColor().has_value());
        EXPECT_EQ(*indicator.spinner()->tintColor(), Palette::blue());
        indicator.hide();
    }

    // A parent that goes while the spinner is in it takes that spinner along; the next show makes
    // a new one with the same tint.
    auto* other = new QWidget;
    auto* control = new QWidget(other);
    indicator.show(*control);
    delete other;
    EXPECT_EQ(indicator.spinner(), nullptr);
    EXPECT_EQ(indicator.placeholder(), nullptr);
    indicator.hide();
    indicator.show(*button);
    ASSERT_NE(indicator.spinner(), nullptr);
    EXPECT_EQ(*indicator.spinner()->tintColor(), Palette::blue());
    indicator.hide();

    // A control without a parent has no place for the spinner: nothing happens.
    QWidget alone;
    alone.show();
    indicator.show(alone);
    EXPECT_TRUE(alone.isVisible());
    EXPECT_EQ(indicator.placeholder(), nullptr);
}

TEST(Spinner, TurnsOnlyWhileOnScreen) {
    // Started inside a view that was never shown, as a screen built ahead of its use does.
    QWidget window;
    auto* spinner = new Spinner(&window);
    spinner->startAnimation();
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_FALSE(spinner->isTurning()) << "no frames for a spinner nobody sees";
    window.show();
    EXPECT_TRUE(spinner->isTurning());
    window.hide();
    EXPECT_FALSE(spinner->isTurning());
    EXPECT_TRUE(spinner->isAnimating());
    window.show();
    EXPECT_TRUE(spinner->isTurning());
    spinner->stopAnimation();
    EXPECT_FALSE(spinner->isAnimating());
    // Started while on screen: it turns at once.
    spinner->startAnimation();
    EXPECT_TRUE(spinner->isTurning());
}

TEST(Spinner, AColourWithoutAnRgbFormRemovesTheTint) {
    Spinner spinner;
    spinner.setTintColor(Palette::red());
    ASSERT_TRUE(spinner.tintColor().has_value());
    EXPECT_EQ(spinner.tintColor()->spec(), QColor::Rgb);
    spinner.setTintColor(QColor::fromHsv(120, 255, 255));
    EXPECT_EQ(spinner.tintColor()->spec(), QColor::Rgb);  // converted
    EXPECT_EQ(*spinner.tintColor(), QColor(0, 255, 0));
    spinner.setTintColor(QColor());
    EXPECT_FALSE(spinner.tintColor().has_value());
}

}  // namespace
}  // namespace orbis
