/*
 * Builds the tab bar and leads clicks, window-wide shortcuts and arrow keys into one path: an
 * action is triggered, its identifier is mapped back to a tab, and the tab goes to the callback.
 * The tabs, identifiers and actions are kept in parallel lists in the same order, which
 * relabelling relies on. Construction marks the first tab without running the callback, so the
 * owner must show the first screen itself.
 */
#include "Preferences/PreferencesToolbar.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QPixmap>
#include <QShortcut>
#include <QToolButton>

#include "Common/Views/FocusRing.h"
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
    // Checking one action unchecks the rest; selectAdjacent and selectedIdentifier count on a
    // single checked one.
    group_->setExclusive(true);
    for (const auto item : preferenceItems_) identifiers_.push_back(rawValue(item));
    for (const auto& identifier : identifiers_) {
        // Null comes back only for an identifier that maps to no tab; the four raw values all map
        // back, so the lists stay equally long.
        if (auto* action = makeItem(identifier)) {
            group_->addAction(action);
            addAction(action);
            items_.push_back(action);
        }
    }
    // setChecked does not emit triggered, so itemSelected_ is not called here.
    if (!items_.empty()) items_.front()->setChecked(true);
    for (auto* action : items_) {
        // The button exists only once addAction has run, so this needs a loop of its own after the
        // one above. The filter sits on the buttons because key presses go to the focused button,
        // not to the bar.
        if (QWidget* button = widgetForAction(action)) {
            button->setFocusPolicy(Qt::TabFocus);
            button->installEventFilter(this);
            FocusRing::attach(button);
        }
    }
    const auto bind = [this](std::initializer_list<QKeySequence> keys, int step) {
        for (const auto& key : keys) {
            auto* shortcut = new QShortcut(key, this);
            shortcut->setContext(Qt::WindowShortcut);
            connect(shortcut, &QShortcut::activated, this, [this, step] { selectAdjacent(step); });
        }
    };
    // X11 reports Shift+Tab as Backtab with Shift held; both forms are bound.
    bind({QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)}, +1);
    bind({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
         -1);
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
    // triggered comes from a click or from trigger(), not from setChecked. The identifier is
    // captured by value because the reference may be gone by the time of the click.
    connect(action, &QAction::triggered, this, [this, identifier] { selected(identifier); });
    return action;
}

void PreferencesToolbar::selected(const std::string& identifier) {
    const auto tab = preferencesToolbarItem(identifier);
    // Calling an empty std::function would throw, so a bar without a callback just changes its
    // mark.
    if (!tab || !itemSelected_) return;
    itemSelected_(*tab);
}

void PreferencesToolbar::languageDidChange() {
    // Only the labels change. Lookup and selection use the object names, which stay the same in
    // every language.
    for (std::size_t i = 0; i < items_.size() && i < preferenceItems_.size(); ++i)
        items_[i]->setText(QString::fromStdString(localized(titleKey(preferenceItems_[i]))));
}

QAction* PreferencesToolbar::item(const std::string& identifier) const {
    for (auto* action : items_)
        if (action->objectName().toStdString() == identifier) return action;
    return nullptr;
}

void PreferencesToolbar::selectAdjacent(int step) {
    if (items_.empty()) return;
    const int count = static_cast<int>(items_.size());
    int selected = 0;
    for (int i = 0; i < count; ++i)
        if (items_[static_cast<std::size_t>(i)]->isChecked()) selected = i;
    // In C++ the remainder of a negative number is negative, hence the added count. With four
    // tabs, step -1 from 0 gives -1, then 3, the last tab; step +1 from 3 gives 4 % 4 = 0, the
    // first.
    QAction* next = items_[static_cast<std::size_t>(((selected + step) % count + count) % count)];
    // Asked before the trigger, since the callback may swap the screen and move the focus.
    const bool focusInBar = isAncestorOf(QApplication::focusWidget());
    // trigger() rather than setChecked(), so the callback runs just as for a click.
    next->trigger();
    if (focusInBar) {
        if (QWidget* button = widgetForAction(next)) button->setFocus(Qt::TabFocusReason);
    }
}

bool PreferencesToolbar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Arrows with a modifier held go on to the normal handling. Returning true for the plain
        // ones keeps the button from handling the same press again.
        if (key->modifiers() == Qt::NoModifier &&
            (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right)) {
            selectAdjacent(key->key() == Qt::Key_Right ? +1 : -1);
            return true;
        }
    }
    return QToolBar::eventFilter(watched, event);
}

QString PreferencesToolbar::selectedIdentifier() const {
    auto* checked = group_->checkedAction();
    // Empty when nothing is checked, as in a bar without items.
    return checked ? checked->objectName() : QString();
}

}  // namespace orbis
