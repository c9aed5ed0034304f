/*
 * Stacks a title label over a subtitle label and fills both with styled text in one call. The
 * constructor settles the layout and size policies, and configure() can then be called again to
 * replace both texts.
 */
#include "Common/Views/CenteredHeadlinesView.h"

#include <QVBoxLayout>

#include "Common/Views/AttributedText.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"

namespace orbis {

CenteredHeadlinesView::CenteredHeadlinesView(QWidget* parent)
    : QWidget(parent), titleLabel_(new AttributedLabel(this)), subtitleLabel_(new AttributedLabel(this)) {
    // Neither label gives up height to its neighbours: the texts are never cut.
    for (auto* label : {titleLabel_, subtitleLabel_}) {
        QSizePolicy policy = label->sizePolicy();
        // Minimum makes the label's size hint its least height, while still letting it take extra
        // space.
        policy.setVerticalPolicy(QSizePolicy::Minimum);
        label->setSizePolicy(policy);
    }
    auto* layout = new QVBoxLayout(this);
    // Without margins the labels span the full width, so the text is centred on the widget itself.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSpacing);
    layout->addWidget(titleLabel_);
    layout->addWidget(subtitleLabel_);
}

void CenteredHeadlinesView::configure(const QString& title, const QString& subtitle) {
    titleLabel_->setAttributedText(attributed(title, Qt::white, orbis::font(FontFace::textSemibold, 17),
                                              TextAlignment::center, std::nullopt,
                                              LineBreakMode::byWordWrapping));
    subtitleLabel_->setAttributedText(
        attributed(subtitle, Palette::white60(), orbis::font(FontFace::textRegular, 13),
                   TextAlignment::center, std::nullopt, LineBreakMode::byWordWrapping));
}

}  // namespace orbis
