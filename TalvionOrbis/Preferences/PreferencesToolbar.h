#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QToolBar>

#include "Preferences/PreferencesToolbarItem.h"
#include "notification/NotificationCenter.h"

class QAction;
class QActionGroup;

namespace orbis {

// The tabs of the preferences window: one checkable action per item (icon and label), exactly one
// selected, the first at the start. A click on an item hands its tab to `itemSelected`; a language
// change relabels the items. From the keyboard: Ctrl+Tab and Ctrl+PgDown choose the next tab,
// Ctrl+Shift+Tab and Ctrl+PgUp the previous one (both wrap around), anywhere in the window; Tab
// reaches the items, whose Left and Right choose the tab beside.
class PreferencesToolbar : public QToolBar {
  public:
    PreferencesToolbar(std::vector<PreferencesToolbarItem> preferenceItems,
                       std::function<void(PreferencesToolbarItem)> itemSelected,
                       platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter(),
                       QWidget* parent = nullptr);

    const std::vector<std::string>& identifiers() const { return identifiers_; }
    // A new action for `identifier`; null for an identifier that is no tab.
    QAction* makeItem(const std::string& identifier);
    // The action of every item: maps its identifier back to the tab.
    void selected(const std::string& identifier);
    void languageDidChange();

    // The installed item of `identifier`; null when there is none.
    QAction* item(const std::string& identifier) const;
    QString selectedIdentifier() const;
    // Chooses the tab `step` places after the selected one (before it when negative), wrapping.
    void selectAdjacent(int step);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::vector<PreferencesToolbarItem> preferenceItems_;
    std::vector<std::string> identifiers_;
    std::function<void(PreferencesToolbarItem)> itemSelected_;
    QActionGroup* group_;
    std::vector<QAction*> items_;
    platform::Observation languageObservation_;
};

}  // namespace orbis
