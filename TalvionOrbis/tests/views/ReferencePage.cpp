/*
 * Builds one fixed-width widget whose vertical layout stacks a grid of colour swatches, one label
 * for each font face, the headlines, and a row with two gradients and a spinner. The child widgets
 * are parented to the page, so the returned pointer owns them all. The spinner gets a tint but is
 * never started, which keeps the picture the same from one grab to the next. The order and sizes
 * here decide the pixels, so a change to either changes the picture.
 */
#include "ReferencePage.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Common/Views/AttributedLabel.h"
#include "Common/Views/AttributedText.h"
#include "Common/Views/CenteredHeadlinesView.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"
#include "Common/Views/RadialGradientView.h"
#include "Common/Views/Spinner.h"

namespace orbis::testing {

namespace {

// Needs no paint code: auto-fill paints the palette's Window colour over the whole square, and a
// colour with alpha blends with the page behind it.
class Swatch : public QWidget {
  public:
    Swatch(const QColor& color, QWidget* parent) : QWidget(parent) {
        setFixedSize(24, 24);
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, color);
        setPalette(p);
    }
};

}  // namespace

std::unique_ptr<QWidget> makeReferencePage() {
    auto page = std::make_unique<QWidget>();
    page->setFixedWidth(420);
    page->setAutoFillBackground(true);
    QPalette background = page->palette();
    background.setColor(QPalette::Window, Palette::background());
    background.setColor(QPalette::WindowText, Qt::white);
    page->setPalette(background);

    auto* layout = new QVBoxLayout(page.get());
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* swatches = new QGridLayout;
    swatches->setSpacing(4);
    const QColor colours[] = {
        Palette::background(),     Palette::inputBackground(), Palette::deepBackground(), Palette::white8(),
        Palette::clear(),          Palette::black20(),         Palette::black20Alt(),     Palette::gray(),
        Palette::secondaryLabel(), Palette::darkText(),        Palette::green(),          Palette::red(),
        Palette::blue(),           Palette::yellow(),          Palette::white80(),        Palette::white60(),
        Palette::white30(),
    };
    int index = 0;
    for (const QColor& colour : colours) {
        // Nine swatches to a row: index 8 ends row 0, index 9 starts row 1 at column 0, and the
        // last of the 17, index 16, sits in row 1, column 7.
        swatches->addWidget(new Swatch(colour, page.get()), index / 9, index % 9);
        ++index;
    }
    layout->addLayout(swatches);

    for (const FontFace face : kAllFontFaces) {
        auto* label = new AttributedLabel(page.get());
        // The length is passed along with the data, so the name needs no terminating null.
        label->setAttributedText(attributed(
            QString::fromUtf8(name(face).data(), name(face).size()) + " 0123 Ag", Palette::white80(),
            font(face, 13), TextAlignment::natural, std::nullopt, LineBreakMode::byWordWrapping));
        layout->addWidget(label);
    }

    auto* headlines = new CenteredHeadlinesView(page.get());
    headlines->configure("Two-factor authentication",
                         "Enter the six-digit code from your authenticator app to finish signing in.");
    layout->addWidget(headlines);

    auto* row = new QHBoxLayout;
    auto* gradient = new RadialGradientView(page.get());
    // Of the 420 pixels, the margins leave 388 and the two gradients take 240 + 120 = 360, so 28
    // remain for the spinner and the gaps.
    gradient->setFixedSize(240, 120);
    gradient->setColors({Palette::white8(), Palette::clear()});
    auto* glow = new RadialGradientView(page.get());
    glow->setFixedSize(120, 120);
    glow->setColors({Palette::blue(), Palette::green(), Palette::clear()});
    auto* spinner = new Spinner(page.get());
    spinner->setTintColor(Qt::white);
    row->addWidget(gradient);
    row->addWidget(glow);
    row->addWidget(spinner, 0, Qt::AlignCenter);
    layout->addLayout(row);
    return page;
}

}  // namespace orbis::testing
