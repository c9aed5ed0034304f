/*
 * Lays out one protocol row and passes its clicks on. The row does not manage its own mark: it
 * reports the button and its type through onClick, and the receiver sets the marks on all rows.
 */
#include "Preferences/VPNProtocol/VPNProtocolView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Common/Views/AttributedLabel.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"

namespace orbis {

VPNProtocolView::VPNProtocolView(QWidget* parent)
    : QWidget(parent), radioButton_(new QRadioButton(this)), descriptionLabel_(new AttributedLabel(this)) {
    // Sibling radio buttons would otherwise switch each other off. Without this, a click on a
    // button that is on turns it off, so the receiver of onClick must set the marks again.
    radioButton_->setAutoExclusive(false);
    // When there is no such face, the button keeps its default font.
    if (auto face = orbis::font(FontFace::textMedium, 13)) radioButton_->setFont(*face);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(radioButton_);
    // The description lines up with the button's title.
    auto* descriptionRow = new QHBoxLayout();
    descriptionRow->setContentsMargins(0, 0, 0, 0);
    descriptionRow->addSpacing(kDescriptionIndent);
    descriptionRow->addWidget(descriptionLabel_, 1);
    layout->addLayout(descriptionRow);
    // clicked is not emitted by setChecked, so marking rows from code does not come back here. The
    // type is read at the click, so it may be set after construction.
    QObject::connect(radioButton_, &QRadioButton::clicked, this, [this] {
        if (onClick) onClick(*radioButton_, type);
    });
}

void VPNProtocolView::setDescription(const QString& description) {
    descriptionLabel_->setAttributedText(attributed(description, Palette::windowText(),
                                                    orbis::font(FontFace::textRegular, 12), TextAlignment::left,
                                                    std::nullopt, LineBreakMode::byWordWrapping));
}

}  // namespace orbis
