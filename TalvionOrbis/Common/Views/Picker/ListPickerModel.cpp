/*
 * Keeps the full item list beside the filtered rows, and answers the view's queries from the rows
 * alone. configure() fills both, setSearchTerm() has the search engine derive the rows from the
 * full list, and selectItem() hands the picked item to the completion before it clears the search.
 * Rows are replaced only between beginResetModel() and endResetModel(), so attached views drop
 * their old indexes.
 */
#include "Common/Views/Picker/ListPickerModel.h"

#include <algorithm>
#include <utility>

#include <QSize>

#include "Common/Views/FontFace.h"

namespace orbis {

ListPickerModel::ListPickerModel(const SearchEngine& searchEngine, QObject* parent)
    : QAbstractListModel(parent), searchEngine_(searchEngine) {}

void ListPickerModel::configure(ListPickerItems items, Completion completion) {
    beginResetModel();
    completion_ = std::move(completion);
    listItems_ = std::move(items);
    filteredListItems_ = listItems_;
    endResetModel();
}

void ListPickerModel::setSearchTerm(const QString& term) {
    searchTerm_ = term;
    updateFilteredItems();
}

void ListPickerModel::updateFilteredItems() {
    // Starts from the full list, not the current rows, so a shortened search text can bring items
    // back.
    SearchableList searchable(listItems_.begin(), listItems_.end());
    const SearchableList found = searchEngine_.search(searchable, searchTerm_);
    ListPickerItems rows;
    rows.reserve(found.size());
    for (const auto& item : found) {
        // An engine answers with the items it was given, which are all list items.
        if (auto row = std::dynamic_pointer_cast<const ListPickerItem>(item)) rows.push_back(std::move(row));
    }
    beginResetModel();
    filteredListItems_ = std::move(rows);
    endResetModel();
}

int ListPickerModel::visibleRows() const {
    // Ten rows give 4, and a table height of 4 * 32 = 128; two rows give 2 and 64.
    return std::min(static_cast<int>(filteredListItems_.size()), kMaximumVisibleRows);
}

bool ListPickerModel::selectItem(int row) {
    if (row < 0 || row >= static_cast<int>(filteredListItems_.size())) return false;
    // This owning copy keeps the item alive if the completion calls configure() and replaces the
    // rows.
    const auto item = filteredListItems_[static_cast<std::size_t>(row)];
    // The completion may close the picker and configure it anew; it runs on a copy.
    if (auto completion = completion_) completion(item);
    searchTerm_.clear();
    if (onSearchCleared) onSearchCleared();
    // Reads the list as the completion left it, so items configured there are the ones shown.
    updateFilteredItems();
    return true;
}

int ListPickerModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(filteredListItems_.size());
}

QVariant ListPickerModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(filteredListItems_.size()))
        return {};
    const auto& item = filteredListItems_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case titleRole:
            return item->title();
        case subtitleRole:
            return item->subtitle();
        case Qt::SizeHintRole:
            return QSize(0, kRowHeight);
        case Qt::FontRole:
            // The title's and the subtitle's font; none when the face is not installed.
            if (const auto face = font(FontFace::textRegular, 13)) return *face;
            return {};
        default:
            return {};
    }
}

}  // namespace orbis
