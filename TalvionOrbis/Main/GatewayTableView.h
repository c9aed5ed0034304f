#pragma once

#include <functional>

#include <QListView>

#include "Main/GatewayListModel.h"

namespace orbis {

// The gateway list: the rows of its model, drawn by GatewayItemDelegate. Up, Down, Home, End and the
// page keys move between gateway rows, passing over the headers; Return, Enter or Space activates
// the current row, as a click on a row does: the row is recorded as the clicked row and `onAction`
// runs. The ring on the current row shows once the keyboard is used in the list and goes at the
// next click, so the list looks as before for the pointer.
class GatewayTableView final : public QListView {
  public:
    explicit GatewayTableView(QWidget* parent = nullptr);

    std::function<void()> onAction;

    GatewayListModel& listModel() { return model_; }
    const GatewayListModel& listModel() const { return model_; }
    // New rows; the current row stays on the same gateway when it is still listed.
    void setRows(std::vector<GatewayRow> rows);

    // The row of the last activation; -1 when none (or a click below the rows).
    int clickedRow() const { return clickedRow_; }
    int rowCount() const { return model_.rowCount(); }
    // Where a row is drawn in the viewport; empty out of range.
    QRect rowRect(int row) const;
    // Activates the row as the member would (tests and accessibility).
    void clickRow(int row);

    bool showsFocus() const { return showsFocus_; }

  protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    // Typing a name's first letters goes to that gateway; one that names a header goes on to the
    // gateway after it.
    void keyboardSearch(const QString& search) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    // The nearest gateway row from `row` on in steps of `step` (+1 or -1); -1 when there is none.
    int selectableFrom(int row, int step) const;

    GatewayListModel model_;
    int clickedRow_ = -1;
    bool showsFocus_ = false;
};

}  // namespace orbis
