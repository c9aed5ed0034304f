#pragma once

#include <functional>
#include <vector>

#include <QComboBox>
#include <QHBoxLayout>
#include <QWidget>

#include "Common/Views/AttributedLabel.h"

namespace orbis {

// A preferences row with a title column (100 wide, right-aligned) and a pop-up 159 wide, 16 points
// apart. configure() appends its items to those already there.
class DropdownRow : public QWidget {
  public:
    static constexpr int kTitleWidth = 100;
    static constexpr int kButtonWidth = 159;

    explicit DropdownRow(QWidget* parent = nullptr);

    // Shows `title`, appends `items` in order, selects the first item titled `selectedItem` (none
    // when no item has that title) and keeps `onValueChange` in place of any earlier one.
    virtual void configure(const QString& title, const std::vector<QString>& items, const QString& selectedItem,
                           std::function<void(int)> onValueChange);

    AttributedLabel* titleLabel() const { return titleLabel_; }
    QComboBox* button() const { return button_; }
    QHBoxLayout* stack() const { return stack_; }

    // Called with the index of the item the member picks.
    std::function<void(int)> onValueChange;

  protected:
    // A new application font: the designed widths grow or shrink with it.
    bool event(QEvent* event) override;

  private:
    void applyWidths();
    void itemSelected(int index);

    AttributedLabel* titleLabel_;
    QComboBox* button_;
    QHBoxLayout* stack_;
};

}  // namespace orbis
