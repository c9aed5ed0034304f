#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include "Common/Views/Picker/ListPickerModel.h"

namespace orbis {

class ListPickerView;

// The floating list picker: a Qt::Popup window, parented to its owner's window, that shows a
// ListPickerView 8 points below an anchor, left edges aligned, as wide as the rectangle it was
// made with. It is made once and reused: its search text is kept from one opening to the next
// (cleared only by a pick). Every close — a pick, Escape, a click outside, the application losing
// activation — runs the dismiss closure; a pick runs the select closure first, then the dismiss
// closure, then closes, so the dismiss closure may run twice for one close and must be harmless
// when repeated. Main thread only.
class ListPicker : public QWidget {
  public:
    static constexpr int kAnchorGap = 8;
    static constexpr const char* kPlaceholderKey = "search_field_placeholder";

    using OnSelect = std::function<void(const std::shared_ptr<const ListPickerItem>&)>;

    // `searchEngine` must outlive the picker. Only the width of `contentRect` counts: the height
    // follows the rows.
    ListPicker(const SearchEngine& searchEngine, const QRect& contentRect, QWidget* parent = nullptr);
    ~ListPicker() override;

    // Opens the picker under `anchor` with `items`, its search field focused.
    void show(ListPickerItems items, QWidget& anchor, OnSelect onSelect, std::function<void()> onDismiss);

    // The same for items of one type; the select closure gets them back as that type.
    template <class T>
    void show(const std::vector<std::shared_ptr<T>>& items, QWidget& anchor,
              std::function<void(const std::shared_ptr<T>&)> onSelect, std::function<void()> onDismiss) {
        ListPickerItems rows(items.begin(), items.end());
        OnSelect typed;
        if (onSelect) {
            typed = [onSelect = std::move(onSelect)](const std::shared_ptr<const ListPickerItem>& item) {
                if (auto picked = std::const_pointer_cast<T>(std::dynamic_pointer_cast<const T>(item)))
                    onSelect(picked);
            };
        }
        show(std::move(rows), anchor, std::move(typed), std::move(onDismiss));
    }

    // Runs the dismiss closure, then closes.
    void dismiss();

    ListPickerView* pickerView() const { return pickerView_; }
    // Where show() puts the top-left corner for `anchor`: 8 below its bottom-left corner, in global
    // coordinates.
    static QPoint placement(const QWidget& anchor);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void runDismissHandler();
    void fitHeight();

    ListPickerView* pickerView_;
    int designedWidth_;
    std::function<void()> onDismissHandler_;
    QMetaObject::Connection activation_;
};

}  // namespace orbis
