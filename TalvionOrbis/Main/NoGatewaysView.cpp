/*
 * Builds the empty state of the gateway list: two centred texts above a button, kept at the top of
 * the view by a closing stretch. A click goes through checkGateways to the owner's
 * onCheckGateways, which is read at click time and so may be set after construction.
 */
#include "Main/NoGatewaysView.h"

#include <QVBoxLayout>

#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"
#include "Shared/Localization.h"

namespace orbis {

NoGatewaysView::NoGatewaysView(QWidget* parent)
    : QWidget(parent),
      title_(new QLabel(this)),
      description_(new QLabel(this)),
      button_(new PrimaryButton(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 40, 24, 24);
    layout->setSpacing(10);
    for (QLabel* label : {title_, description_}) {
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    // Without the font the label keeps its default one.
    if (auto f = orbis::font(FontFace::textMedium, 16)) title_->setFont(*f);
    if (auto f = orbis::font(FontFace::textRegular, 13)) description_->setFont(*f);
    layout->addSpacing(10);
    layout->addWidget(button_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    QObject::connect(button_, &QAbstractButton::clicked, this, [this] { checkGateways(); });
    setUp();
}

// Creates no widgets, so calling it again just reads the strings afresh.
void NoGatewaysView::setUp() {
    title_->setText(QString::fromStdString(localized("no_gateways_available")));
    title_->setStyleSheet(QStringLiteral("color: white;"));
    description_->setText(QString::fromStdString(localized("no_gateways_available_description")));
    // HexArgb keeps the colour's alpha, which the default name() would drop.
    description_->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::white60().name(QColor::HexArgb)));
    button_->setTitle(QString::fromStdString(localized("check_again")));
}

void NoGatewaysView::checkGateways() {
    if (onCheckGateways) onCheckGateways();
}

}  // namespace orbis
