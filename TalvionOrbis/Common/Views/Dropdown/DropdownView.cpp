/*
 * Turns typed sections into combo box rows and keeps a parallel list, menuItems_, with one entry
 * for each row added. A row's index is therefore also its entry's index, which selectItem() uses
 * to go from tag to row and the activation handler to go from row back to the original item. Code
 * that adds, removes or reorders rows must change both together.
 */
#include "Common/Views/Dropdown/DropdownView.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPixmap>
#include <QStandardItemModel>

#include "Common/Views/Dropdown/TruncatedTitle.h"
#include "Common/Views/FontFace.h"

namespace orbis {

DropdownView::DropdownView(QWidget* parent)
    : QWidget(parent), titleLabel_(new AttributedLabel), dropdownButton_(new QComboBox) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(titleLabel_);
    layout->addWidget(dropdownButton_, 1);
    dropdownButton_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // The width hint comes from 15 characters (30 / 2), not from the longest title.
    dropdownButton_->setMinimumContentsLength(kTitleLimit / 2);
    if (const auto face = orbis::font(FontFace::textRegular, 13)) dropdownButton_->setFont(*face);
    // The signal follows a user's choice, not setCurrentIndex(), so selectItem() does not call
    // onDropdownValueChange.
    QObject::connect(dropdownButton_, &QComboBox::activated, this, [this](int index) { dropdownMenuItemChanged(index); });
}

void DropdownView::setItems(const std::vector<DropdownSection>& sections) {
    auto* model = qobject_cast<QStandardItemModel*>(dropdownButton_->model());
    for (const auto& section : sections) {
        switch (section.type) {
            case DropdownItemType::separator:
                dropdownButton_->insertSeparator(dropdownButton_->count());
                menuItems_.push_back(DropdownMenuItem{DropdownItemType::separator, QString(), 0, false, std::nullopt});
                break;
            case DropdownItemType::header: {
                // A header without items adds neither a row nor an entry, so the indexes stay
                // aligned.
                if (!section.items || section.items->empty()) break;
                const QString name = section.items->front().name;
                dropdownButton_->addItem(name);
                if (model) model->item(dropdownButton_->count() - 1)->setEnabled(false);
                menuItems_.push_back(DropdownMenuItem{DropdownItemType::header, name, 0, false, std::nullopt});
                break;
            }
            case DropdownItemType::other:
                if (!section.items) break;
                for (const auto& item : *section.items) {
                    // Only the shown title is cut: a name of 31 characters is shown as 30 plus the
                    // ellipsis, while the entry keeps the whole item for the callback.
                    const QString title = truncatedTitle(item.name, kTitleLimit);
                    const int tag = item.identifier.value_or(0);
                    if (item.image)
                        dropdownButton_->addItem(QIcon(QPixmap::fromImage(*item.image)), title, tag);
                    else
                        dropdownButton_->addItem(title, tag);
                    menuItems_.push_back(DropdownMenuItem{DropdownItemType::other, title, tag, true, item});
                }
                break;
        }
    }
}

void DropdownView::selectItem(int tag) {
    for (std::size_t index = 0; index < menuItems_.size(); ++index) {
        const auto& entry = menuItems_[index];
        // The type is checked as well because separators and headers carry tag 0, as do items
        // without an identifier.
        if (entry.type == DropdownItemType::other && entry.tag == tag) {
            dropdownButton_->setCurrentIndex(static_cast<int>(index));
            return;
        }
    }
}

void DropdownView::dropdownMenuItemChanged(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= menuItems_.size()) return;
    const auto& entry = menuItems_[static_cast<std::size_t>(index)];
    // Separators and headers hold no item, so they end here.
    if (!entry.dropdownItem || !onDropdownValueChange) return;
    onDropdownValueChange(*entry.dropdownItem);
}

}  // namespace orbis
