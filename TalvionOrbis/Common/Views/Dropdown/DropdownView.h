#pragma once

#include <functional>
#include <vector>

#include <QComboBox>
#include <QWidget>

#include "Common/Views/AttributedLabel.h"
#include "Common/Views/Dropdown/DropdownItem.h"
#include "Common/Views/Dropdown/DropdownSection.h"
#include "Common/Views/Dropdown/DropdownMenuItem.h"

namespace orbis {

// A title and a pop-up whose menu is built from typed sections: separators, disabled headers, and
// items with images whose names are cut to 30 user-perceived characters plus "…". The menu only
// grows: every setItems() appends. Names are shown as plain text.
class DropdownView : public QWidget {
  public:
    static constexpr int kTitleLimit = 30;

    explicit DropdownView(QWidget* parent = nullptr);

    AttributedLabel* titleLabel() const { return titleLabel_; }
    QComboBox* dropdownButton() const { return dropdownButton_; }

    virtual void setItems(const std::vector<DropdownSection>& sections);
    // Selects the first item, in menu order, whose tag equals `tag`; separators and headers are
    // never selected. Nothing changes when none matches.
    virtual void selectItem(int tag);

    // The menu's rows, in order, as built.
    const std::vector<DropdownMenuItem>& menuItems() const { return menuItems_; }

    std::function<void(const DropdownItem&)> onDropdownValueChange;

  private:
    void dropdownMenuItemChanged(int index);

    AttributedLabel* titleLabel_;
    QComboBox* dropdownButton_;
    std::vector<DropdownMenuItem> menuItems_;
};

}  // namespace orbis
