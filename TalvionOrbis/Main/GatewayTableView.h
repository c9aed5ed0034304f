#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QScrollArea>

namespace orbis {

// The gateway table: rows of one fixed height stacked in a scroll area, asked of a data source on
// each reload. Cells are made by the factory registered for their identifier. A click on a row
// records it as the clicked row and runs `onAction`.
class GatewayTableView : public QScrollArea {
  public:
    using CellFactory = std::function<QWidget*()>;

    explicit GatewayTableView(QWidget* parent = nullptr);

    std::function<int()> numberOfRows;
    std::function<QWidget*(int row)> viewForRow;
    std::function<void()> onAction;

    void registerCell(const std::string& identifier, CellFactory factory);
    // A new cell for `identifier`; nullptr when none is registered.
    QWidget* makeCell(const std::string& identifier) const;

    void reloadData();
    // The row of the last click; -1 when none (or a click below the rows).
    int clickedRow() const { return clickedRow_; }
    int rowCount() const { return static_cast<int>(rows_.size()); }
    // The view of a row (nullptr for a row without view or out of range).
    QWidget* rowView(int row) const;
    // Clicks the row as the member would (tests and accessibility).
    void clickRow(int row);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* content_;
    std::vector<QWidget*> rows_;
    std::map<std::string, CellFactory> factories_;
    int clickedRow_ = -1;
};

}  // namespace orbis
