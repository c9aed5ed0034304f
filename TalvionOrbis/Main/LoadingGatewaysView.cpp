/*
 * Lays out a spinner above a centred, wrapping title, starts the animation and sets the localized
 * text on construction.
 */
#include "Main/LoadingGatewaysView.h"

#include <QVBoxLayout>

#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"
#include "Shared/Localization.h"

namespace orbis {

LoadingGatewaysView::LoadingGatewaysView(QWidget* parent)
    : QWidget(parent), spinner_(new Spinner(this)), title_(new QLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 60, 24, 24);
    layout->setSpacing(14);
    layout->addWidget(spinner_, 0, Qt::AlignHCenter);
    layout->addWidget(title_);
    layout->addStretch(1);
    title_->setTextFormat(Qt::PlainText);
    title_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    title_->setWordWrap(true);
    // When no such font is found, the label keeps the one it already has.
    if (auto f = orbis::font(FontFace::textLight, 16)) title_->setFont(*f);
    setUp();
}

// The text is looked up here, so calling this again picks up the language then in use.
void LoadingGatewaysView::setUp() {
    spinner_->setTintColor(Palette::white80());
    spinner_->startAnimation();
    title_->setText(QString::fromStdString(localized("loading_gateways")));
    title_->setStyleSheet(QStringLiteral("color: white;"));
}

}  // namespace orbis
