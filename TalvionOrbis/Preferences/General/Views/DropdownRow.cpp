/*
 * Pairs a title with a combo box and reports the member's picks. A pick goes from the combo box's
 * activated signal through itemSelected() to onValueChange, read at that moment, so a later
 * configure() can replace the callback without a new connection.
 */
#include "Preferences/General/Views/DropdownRow.h"

#include <QEvent>

#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"

namespace orbis {

DropdownRow::DropdownRow(QWidget* parent)
    : QWidget(parent), titleLabel_(new AttributedLabel), button_(new QComboBox), stack_(new QHBoxLayout(this)) {
    applyWidths();
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(16);
    // The label and the combo box are created without a parent; adding them to the layout makes
    // this row their owner.
    stack_->addWidget(titleLabel_, 0, Qt::AlignVCenter);
    stack_->addWidget(button_, 0, Qt::AlignVCenter);
    stack_->addStretch(1);
    if (const auto face = orbis::font(FontFace::textRegular, 13)) button_->setFont(*face);
    // activated fires for the member's choice only, not for setCurrentIndex(), so configure() does
    // not call the callback.
    QObject::connect(button_, &QComboBox::activated, this, [this](int index) { itemSelected(index); });
}

void DropdownRow::configure(const QString& title, const std::vector<QString>& items, const QString& selectedItem,
                            std::function<void(int)> callback) {
    titleLabel_->setAttributedText(attributed(title, Palette::windowText(), orbis::font(FontFace::textMedium, 13),
                                              TextAlignment::right, std::nullopt, LineBreakMode::byWordWrapping));
    for (const auto& item : items) button_->addItem(item);
    // findText() gives -1 when nothing matches, and the current index is then left alone.
    const int selected = button_->findText(selectedItem, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (selected >= 0) button_->setCurrentIndex(selected);
    onValueChange = std::move(callback);
}

void DropdownRow::applyWidths() {
    // The designed widths, grown with a larger system font.
    titleLabel_->setFixedWidth(scaledLength(kTitleWidth));
    button_->setFixedWidth(scaledLength(kButtonWidth));
}

bool DropdownRow::event(QEvent* event) {
    if (event->type() == QEvent::ApplicationFontChange) applyWidths();
    return QWidget::event(event);
}

void DropdownRow::itemSelected(int index) {
    if (onValueChange) onValueChange(index);
}

}  // namespace orbis
