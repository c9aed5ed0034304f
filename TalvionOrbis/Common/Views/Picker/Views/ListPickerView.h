#pragma once

#include <functional>

#include <QListView>
#include <QWidget>

#include "Common/Views/Picker/ListPickerModel.h"
#include "Common/Views/TextInput/TextInputAppearance.h"

class QLabel;

namespace orbis {

class TextField;

// The list picker's table: Up and Down move the selection as usual, then Return (or Enter) runs
// `onReturnKey`.
class ListTableView final : public QListView {
  public:
    explicit ListTableView(QWidget* parent = nullptr);
    std::function<void()> onReturnKey;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The content of the list picker: a search field with a magnifier, a 1-point line, and a table of
// at most four visible rows of 32 that scrolls for the rest; 6 + 20 + 5 + 1 + 32 × rows high. Each
// change of the search text filters and ranks the items anew (ListPickerModel) and scrolls back to
// the first row. Down in the field moves the focus into the table and selects its first row;
// Return in the table or a click on a row picks that row. The border turns blue once the field
// has had the focus and stays so.
class ListPickerView : public QWidget {
  public:
    static constexpr int kTopInset = 6;
    static constexpr int kSearchHeight = 20;
    static constexpr int kSeparatorGap = 5;
    static constexpr int kSideInset = 10;

    // The engine must outlive the view.
    explicit ListPickerView(const SearchEngine& searchEngine, QWidget* parent = nullptr);
    ~ListPickerView() override;

    ListPickerModel& model() { return model_; }
    const ListPickerModel& model() const { return model_; }

    void configure(ListPickerItems items, ListPickerModel::Completion completion);
    // A pick of a row of the table; a row that is not shown does nothing.
    void selectItem(int row);

    bool isFocused() const { return isFocused_; }
    void updateAppearance();
    BorderLook border() const { return border_; }
    // The search row: the designed 20, or a line of the field's font where that needs more.
    int searchHeight() const;
    // Everything above the table: the top inset, the search row, the gap and the separator.
    int chromeHeight() const { return kTopInset + searchHeight() + kSeparatorGap + 1; }
    int preferredHeight() const { return chromeHeight() + model_.tableHeight(); }
    // The width every item's title and subtitle need on one row in the rows' font, the scroller's
    // room included (a larger system font, a longer name).
    int preferredWidth() const;

    TextField* textField() const { return textField_; }
    QLabel* spotlightImageView() const { return spotlightImageView_; }
    QWidget* separator() const { return separator_; }
    ListTableView* tableView() const { return tableView_; }

    // Runs after the table's height changed (the panel follows it).
    std::function<void()> onHeightChange;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A new application font: the search row takes the field's new line height.
    bool event(QEvent* event) override;

  private:
    void reloadList();
    void moveDownIntoTable();

    ListPickerModel model_;
    QWidget* searchRow_;
    TextField* textField_;
    QLabel* spotlightImageView_;
    QWidget* separator_;
    ListTableView* tableView_;
    bool isFocused_ = false;
    BorderLook border_;
};

}  // namespace orbis
