#include "Preferences/PreferencesToolbar.h"

#include <QAction>
#include <QActionGroup>
#include <QIcon>
#include <QPixmap>

#include "Core/NotificationNames.h"
#include "Shared/API/AuthMethod.h"
#include "Shared/Localization.h"

namespace orbis {

PreferencesToolbar::PreferencesToolbar(std::vector<PreferencesToolbarItem> preferenceItems,
                                       std::function<void(PreferencesToolbarItem)> itemSelected,
                                       platform::NotificationCenter& center, QWidget* parent)
    : QToolBar(parent),
      preferenceItems_(std::move(preferenceItems)),
      itemSelected_(std::move(itemSelected)),
      group_(new QActionGroup(this)) {
    setObjectName(QStringLiteral("PreferencesToolbar"));
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setIconSize(QSize(32, 32));
    group_->setExclusive(true);
    for (const auto item : preferenceItems_) identifiers_.push_back(rawValue(item));
    for (const auto& identifier : identifiers_) {
        if (auto* action = makeItem(identifier)) {
            group_->addAction(action);
            addAction(action);
            items_.push_back(action);
        }
    }
    if (!items_.empty()) items_.front()->setChecked(true);
    languageObservation_ = platform::observe(center, NotificationName::languageDidChange, nullptr,
                                             [this](const platform::Notification&) { languageDidChange(); });
}

QAction* PreferencesToolbar::makeItem(const std::string& identifier) {
    const auto tab = preferencesToolbarItem(identifier);
    if (!tab) return nullptr;
    auto* action = new QAction(QString::fromStdString(localized(titleKey(*tab))), this);
    action->setObjectName(QString::fromStdString(identifier));
    action->setCheckable(true);
    if (const auto image = imageNamed(imageName(*tab))) action->setIcon(QIcon(QPixmap::fromImage(*image)));
    connect(action, &QAction::triggered, this, [this, identifier] { selected(identifier); });
    return action;
}

void PreferencesToolbar::selected(const std::string& identifier) {
    const auto tab = preferencesToolbarItem(identifier);
    if (!tab || !itemSelected_) return;
    itemSelected_(*tab);
}

void PreferencesToolbar::languageDidChange() {
    for (std::size_t i = 0; i < items_.size() && i < preferenceItems_.size(); ++i)
        items_[i]->setText(QString::fromStdString(localized(titleKey(preferenceItems_[i]))));
}

QAction* PreferencesToolbar::item(const std::string& identifier) const {
    for (auto* action : items_)
        if (action->objectName().toStdString() == identifier) return action;
    return nullptr;
}

QString PreferencesToolbar::selectedIdentifier() const {
    auto* checked = group_->checkedAction();
    return checked ? checked->objectName() : QString();
}

}  // namespace orbis
