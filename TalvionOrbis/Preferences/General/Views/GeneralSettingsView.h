#pragma once

#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include <QString>
#include <QVBoxLayout>
#include <QWidget>

namespace orbis {

class Checkbox;

// The rows of the general preferences, top to bottom, 16 points apart. Each configure() replaces
// every row; a click on a checkbox row reaches its item's onChange only while the row is enabled.
class GeneralSettingsView : public QWidget {
  public:
    static constexpr int kSpacing = 16;
    static constexpr double kDisabledDescriptionAlpha = 0.4;

    struct CheckboxItem {
        QString title;
        QString description;
        bool isOn = false;
        bool isEnabled = true;
        std::function<void(bool)> onChange;
    };
    struct DropdownItem {
        QString title;
        std::vector<QString> items;
        QString selectedItem;
        std::function<void(int)> onValueChange;
    };
    using Item = std::variant<CheckboxItem, DropdownItem>;

    explicit GeneralSettingsView(QWidget* parent = nullptr);

    void configure(std::vector<Item> items);

    const std::optional<std::vector<Item>>& items() const { return items_; }
    // The rows as built, in order.
    std::vector<QWidget*> rows() const;

  private:
    void onCheckboxClick(Checkbox& sender);

    QVBoxLayout* stack_;
    std::optional<std::vector<Item>> items_;
};

// The opacity a view is drawn with (1 without an opacity effect).
double alphaValue(const QWidget& view);
void setAlphaValue(QWidget& view, double alpha);

}  // namespace orbis
