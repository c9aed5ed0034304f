/*
 * Turns a list of items into a column of checkbox and dropdown rows, and leads checkbox clicks
 * back to the item they came from. Each checkbox row carries its item's index as a tag, which
 * onCheckboxClick() looks up in items_; dropdown rows get their callback directly. The tags
 * therefore hold only as long as items_ is the list the rows were built from, which is why
 * configure() replaces both.
 */
#include "Preferences/General/Views/GeneralSettingsView.h"

#include <QGraphicsOpacityEffect>
#include <QPointer>

#include "Common/Views/Checkbox/Checkbox.h"
#include "Preferences/General/Views/DropdownRow.h"

namespace orbis {

double alphaValue(const QWidget& view) {
    const auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view.graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

void setAlphaValue(QWidget& view, double alpha) {
    if (alpha >= 1.0) {
        // Removing the effect also deletes it, and alphaValue() then reports 1.0 again.
        view.setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(&view);
    effect->setOpacity(alpha);
    // The view takes ownership of the effect and deletes the one it had, so repeated calls do not
    // pile up effects.
    view.setGraphicsEffect(effect);
}

GeneralSettingsView::GeneralSettingsView(QWidget* parent) : QWidget(parent), stack_(new QVBoxLayout(this)) {
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(kSpacing);
}

std::vector<QWidget*> GeneralSettingsView::rows() const {
    std::vector<QWidget*> result;
    for (int i = 0; i < stack_->count(); ++i) {
        // The stretch that ends the column is a layout item without a widget, so it is skipped.
        if (auto* widget = stack_->itemAt(i)->widget()) result.push_back(widget);
    }
    return result;
}

void GeneralSettingsView::configure(std::vector<Item> items) {
    while (auto* item = stack_->takeAt(0)) {
        if (auto* widget = item->widget()) {
            // The row may be the one whose click is being handled, so it must survive until
            // control returns to the event loop. Hiding it keeps it from showing beside the new
            // rows until then.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands over the layout item, and deleting that does not delete the widget it
        // held.
        delete item;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (const auto* checkboxItem = std::get_if<CheckboxItem>(&items[i])) {
            auto* row = new Checkbox(this);
            row->setTitle(checkboxItem->title);
            row->setDescription(checkboxItem->description);
            row->button()->setEnabled(checkboxItem->isEnabled);
            setAlphaValue(*row->descriptionLabel(), checkboxItem->isEnabled ? 1.0 : kDisabledDescriptionAlpha);
            row->button()->setCheckState(checkboxItem->isOn ? Qt::Checked : Qt::Unchecked);
            QPointer<GeneralSettingsView> self(this);
            row->onClick = [self](Checkbox& sender) {
                if (self) self->onCheckboxClick(sender);
            };
            // The index counts every kind of row: in checkbox, dropdown, checkbox, the last one
            // gets tag 2 and finds items_[2].
            row->setTag(static_cast<int>(i));
            stack_->addWidget(row);
        } else {
            const auto& dropdownItem = std::get<DropdownItem>(items[i]);
            auto* row = new DropdownRow(this);
            row->configure(dropdownItem.title, dropdownItem.items, dropdownItem.selectedItem,
                           dropdownItem.onValueChange);
            stack_->addWidget(row);
        }
    }
    // The rows stand at the top, each as high as its texts need at the view's width.
    stack_->addStretch(1);
    // Moved only now, because the loop above still reads from the list.
    items_ = std::move(items);
}

void GeneralSettingsView::onCheckboxClick(Checkbox& sender) {
    if (!items_) return;
    const int tag = sender.tag();
    if (tag < 0 || static_cast<std::size_t>(tag) >= items_->size()) return;
    const auto* item = std::get_if<CheckboxItem>(&(*items_)[static_cast<std::size_t>(tag)]);
    if (item == nullptr || !item->isEnabled || !item->onChange) return;
    // The handler may configure the view anew, which replaces the item it belongs to.
    const auto onChange = item->onChange;
    onChange(sender.button()->checkState() == Qt::Checked);
}

}  // namespace orbis
