#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QAbstractListModel>

#include "Common/Views/Picker/ListPickerItem.h"
#include "Common/Views/Picker/SearchEngine.h"

namespace orbis {

using ListPickerItems = std::vector<std::shared_ptr<const ListPickerItem>>;

// The state of the list picker, apart from its widgets: all items in the order given, the rows
// shown (the items filtered and ranked by the search engine for the search text), and what a pick
// does. Each change of the rows resets the model, which the view answers by scrolling to the first
// row. Main thread only.
class ListPickerModel final : public QAbstractListModel {
  public:
    static constexpr int kRowHeight = 32;
    static constexpr int kMaximumVisibleRows = 4;
    enum Role { titleRole = Qt::DisplayRole, subtitleRole = Qt::UserRole + 1 };

    using Completion = std::function<void(const std::shared_ptr<const ListPickerItem>&)>;

    // The engine must outlive the model.
    explicit ListPickerModel(const SearchEngine& searchEngine, QObject* parent = nullptr);

    const SearchEngine& searchEngine() const { return searchEngine_; }

    // New items and a new completion. Every item is shown, whatever search text is left over.
    void configure(ListPickerItems items, Completion completion);
    // The search text changed: the rows become the engine's answer for it.
    void setSearchTerm(const QString& term);
    const QString& searchTerm() const { return searchTerm_; }

    const ListPickerItems& listItems() const { return listItems_; }
    const ListPickerItems& filteredListItems() const { return filteredListItems_; }
    // The rows the table shows without scrolling: at most four.
    int visibleRows() const;
    int tableHeight() const { return visibleRows() * kRowHeight; }

    // A pick of a row: a row that is not shown (none selected, a stale click) does nothing and gives
    // false. Otherwise the completion runs with the item, then the search text empties and every
    // item is shown again; `onSearchCleared` runs so the view empties its field.
    bool selectItem(int row);
    std::function<void()> onSearchCleared;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  private:
    void updateFilteredItems();

    const SearchEngine& searchEngine_;
    Completion completion_;
    QString searchTerm_;
    ListPickerItems listItems_;
    ListPickerItems filteredListItems_;
};

}  // namespace orbis
