/*
 * Handles keyboard, mouse and focus for the gateway list, with arrow and page keys stepping over
 * section headers. Clicks and the activation keys both end in clickRow(), which records the row
 * and then calls onAction. The current row is only a cursor: selection is turned off, so it is
 * moved with NoUpdate. showsFocus_ tells the delegate whether to ring that row; keys and Tab turn
 * it on, a mouse press turns it off.
 */
#include "Main/GatewayTableView.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include "Main/GatewayItemDelegate.h"

namespace orbis {

GatewayTableView::GatewayTableView(QWidget* parent) : QListView(parent) {
    setModel(&model_);
    // setItemDelegate() does not take ownership, so the delegate is freed through its parent.
    setItemDelegate(new GatewayItemDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets the view reuse one size hint, so rows needing different heights would be laid out
    // wrongly.
    setUniformItemSizes(true);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    QPalette clear = palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    clear.setColor(QPalette::Window, Qt::transparent);
    setPalette(clear);
    setFocusPolicy(Qt::StrongFocus);
}

void GatewayTableView::setRows(std::vector<GatewayRow> rows) {
    // Read before the model reset, which clears the current index; the shared pointer keeps the
    // old bundle alive while its row is replaced.
    std::shared_ptr<BackendClientKit::ServerBundle> current;
    if (currentIndex().isValid() && model_.isSelectable(currentIndex().row()))
        current = model_.rows()[static_cast<std::size_t>(currentIndex().row())].item->serverBundle();
    model_.setRows(std::move(rows));
    if (!current || !current->id) return;
    for (int r = 0; r < model_.rowCount(); ++r) {
        const auto bundle = model_.isSelectable(r)
                                ? model_.rows()[static_cast<std::size_t>(r)].item->serverBundle()
                                : nullptr;
        // Matched by id because the new rows may carry new bundle objects: if id 7 moves from row
        // 2 to row 4, row 4 becomes current. The first match wins.
        if (bundle && bundle->id == current->id) {
            selectionModel()->setCurrentIndex(model_.index(r), QItemSelectionModel::NoUpdate);
            return;
        }
    }
}

QRect GatewayTableView::rowRect(int row) const {
    return row >= 0 && row < rowCount() ? visualRect(model_.index(row)) : QRect();
}

void GatewayTableView::clickRow(int row) {
    // Stored before the callback so that it can read the row. Headers and disabled rows are passed
    // on too, and -1 for no row still runs onAction.
    clickedRow_ = row >= 0 && row < rowCount() ? row : -1;
    if (onAction) onAction();
}

// Tests the starting row itself first and does not wrap. The step must not be zero, or a header
// would be tested forever.
int GatewayTableView::selectableFrom(int row, int step) const {
    for (int r = row; r >= 0 && r < rowCount(); r += step)
        if (model_.isSelectable(r)) return r;
    return -1;
}

// With rows header, gateway, gateway, header, gateway, moving down from 2 reaches 4, while moving
// up from 1 finds only the header and stays at 1.
QModelIndex GatewayTableView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    int target = -1;
    switch (cursorAction) {
        case MoveUp:
        case MovePrevious:
            target = current < 0 ? selectableFrom(rowCount() - 1, -1) : selectableFrom(current - 1, -1);
            break;
        case MoveDown:
        case MoveNext:
            target = selectableFrom(current + 1, +1);
            break;
        case MoveHome:
            target = selectableFrom(0, +1);
            break;
        case MoveEnd:
            target = selectableFrom(rowCount() - 1, -1);
            break;
        case MovePageUp:
        case MovePageDown: {
            const QModelIndex paged = QListView::moveCursor(cursorAction, modifiers);
            const int step = cursorAction == MovePageUp ? -1 : +1;
            target = paged.isValid() ? selectableFrom(paged.row(), step) : -1;
            // The page may end on a header with no gateway beyond it: landing on header 0 going
            // up, the search turns back and finds row 1.
            if (target < 0 && paged.isValid()) target = selectableFrom(paged.row(), -step);
            break;
        }
        default:
            break;
    }
    if (target < 0) return current >= 0 ? model_.index(current) : QModelIndex();
    return model_.index(target);
}

void GatewayTableView::keyboardSearch(const QString& search) {
    QListView::keyboardSearch(search);
    const QModelIndex current = currentIndex();
    // Typed text can match a header's title as well, so the cursor moves on to the next gateway
    // below it.
    if (!current.isValid() || model_.isSelectable(current.row())) return;
    const int next = selectableFrom(current.row(), +1);
    if (next >= 0) selectionModel()->setCurrentIndex(model_.index(next), QItemSelectionModel::NoUpdate);
}

void GatewayTableView::keyPressEvent(QKeyEvent* event) {
    if (!showsFocus_) {
        showsFocus_ = true;
        viewport()->update();
    }
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // Enter on the keypad carries KeypadModifier, so that one is let through; with other
            // modifiers the key goes to the base class.
            if (event->modifiers() & ~Qt::KeypadModifier) break;
            event->accept();
            if (currentIndex().isValid() && model_.isSelectable(currentIndex().row()))
                clickRow(currentIndex().row());
            return;
        default:
            break;
    }
    QListView::keyPressEvent(event);
}

void GatewayTableView::mousePressEvent(QMouseEvent* event) {
    if (showsFocus_) {
        showsFocus_ = false;
        viewport()->update();
    }
    QListView::mousePressEvent(event);
}

void GatewayTableView::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    // The row is the one under the pointer at release; empty space reports -1.
    clickRow(index.isValid() ? index.row() : -1);
}

void GatewayTableView::focusInEvent(QFocusEvent* event) {
    // Reached by Tab: the ring shows at once, on the first gateway when none is current.
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) showsFocus_ = true;
    QListView::focusInEvent(event);
    // Also covers focus gained without Tab, such as by a shortcut; for mouse focus this step is
    // skipped, since the press itself points at a row.
    if (!currentIndex().isValid() && reason != Qt::MouseFocusReason) {
        const int first = selectableFrom(0, +1);
        if (first >= 0) selectionModel()->setCurrentIndex(model_.index(first), QItemSelectionModel::NoUpdate);
    }
}

}  // namespace orbis
