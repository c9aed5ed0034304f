/*
 * Builds the search row and the table over one ListPickerModel and carries events between them. An
 * edit in the field becomes the model's search term; the model's reset comes back to reloadList(),
 * which resizes the table and tells the host through onHeightChange. A click or Return in the
 * table is turned into a row number and passed to the model, which was given the completion in
 * configure(). The view keeps no items of its own.
 */
#include "Common/Views/Picker/Views/ListPickerView.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Common/Views/Palette.h"
#include "Common/Views/Picker/Views/ListItemDelegate.h"
#include "Common/Views/TextInput/TextField.h"
#include "Shared/API/AuthMethod.h"

namespace orbis {

ListTableView::ListTableView(QWidget* parent) : QListView(parent) {}

void ListTableView::keyPressEvent(QKeyEvent* event) {
    QListView::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Accepted after the base call, whose own handling may leave Return ignored; the key then
        // does not travel on to the parent.
        event->accept();
        // Runs on a copy, so a handler that replaces onReturnKey does not destroy the closure
        // being run.
        if (auto handler = onReturnKey) handler();
    }
}

ListPickerView::ListPickerView(const SearchEngine& searchEngine, QWidget* parent)
    : QWidget(parent),
      model_(searchEngine),
      searchRow_(new QWidget),
      textField_(new TextField),
      spotlightImageView_(new QLabel),
      separator_(new QWidget),
      tableView_(new ListTableView) {
    // Gives border_ its unfocused look before the first paint.
    updateAppearance();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, kTopInset, 0, 0);
    layout->setSpacing(0);

    auto* searchRow = searchRow_;
    searchRow->setFixedHeight(searchHeight());
    auto* stack = new QHBoxLayout(searchRow);
    stack->setContentsMargins(kSideInset, 0, kSideInset, 0);
    stack->setSpacing(10);
    stack->addWidget(textField_, 1);
    // Without the image the label stays empty and the field still takes the remaining width.
    if (const auto image = imageNamed("Spotlight"))
        spotlightImageView_->setPixmap(QPixmap::fromImage(*image));
    stack->addWidget(spotlightImageView_, 0, Qt::AlignVCenter);
    layout->addWidget(searchRow);
    layout->addSpacing(kSeparatorGap);

    separator_->setFixedHeight(1);
    separator_->setAutoFillBackground(true);
    QPalette line = separator_->palette();
    line.setColor(QPalette::Window, Palette::deepBackground());
    separator_->setPalette(line);
    layout->addWidget(separator_);

    tableView_->setModel(&model_);
    tableView_->setItemDelegate(new ListItemDelegate(tableView_));
    tableView_->setFrameShape(QFrame::NoFrame);
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets the list measure one row and use that size for the rest, which holds only while the
    // delegate gives every row the same height.
    tableView_->setUniformItemSizes(true);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tableView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Scrolling is per pixel, so a step of one row height makes one step move one row.
    tableView_->verticalScrollBar()->setSingleStep(ListPickerModel::kRowHeight);
    // Tracking and the hover attribute below let a row react to the pointer with no button held,
    // which the delegate's hover fill needs.
    tableView_->setMouseTracking(true);
    tableView_->viewport()->setAttribute(Qt::WA_Hover);
    tableView_->viewport()->setAutoFillBackground(false);
    tableView_->setAutoFillBackground(false);
    // A thin light scroller over the dark rows, as overlay scrollers look.
    tableView_->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 2px 2px 2px 0px; }"
                       "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 0.3); border-radius: "
                       "3px; min-height: 20px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    // With both roles transparent, the frame painted by this view shows through behind the rows.
    QPalette clear = tableView_->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    clear.setColor(QPalette::Window, Qt::transparent);
    tableView_->setPalette(clear);
    tableView_->setFixedHeight(0);
    layout->addWidget(tableView_);
    layout->addStretch(0);

    textField_->installEventFilter(this);
    // Going back to the field drops the table's selection, so no row stays marked while the user
    // types.
    textField_->onFocus = [this] {
        isFocused_ = true;
        updateAppearance();
        tableView_->clearSelection();
    };
    // textEdited reports the user's edits only, so the clear() in onSearchCleared below does not
    // start another search.
    QObject::connect(textField_, &QLineEdit::textEdited, this,
                     [this](const QString& text) { model_.setSearchTerm(text); });
    tableView_->onReturnKey = [this] {
        const QModelIndexList selected = tableView_->selectionModel()->selectedRows();
        // Single selection leaves at most one row here; with none, -1 goes to the model as a row
        // that is not shown.
        selectItem(selected.isEmpty() ? -1 : selected.first().row());
    };
    QObject::connect(tableView_, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && index.row() >= 0) selectItem(index.row());
    });
    model_.onSearchCleared = [this] { textField_->clear(); };
    QObject::connect(&model_, &QAbstractItemModel::modelReset, this, [this] { reloadList(); });
    // Sets the first height by hand, since the model was built before its reset signal was
    // connected.
    reloadList();
}

ListPickerView::~ListPickerView() {
    // The field may report its focus loss while the widgets go; nothing reaches this view then.
    textField_->onFocus = nullptr;
    textField_->removeEventFilter(this);
    // The model is a member and is destroyed before the child widgets, which QWidget's destructor
    // deletes afterwards; its ways back into this view are closed first.
    model_.onSearchCleared = nullptr;
    QObject::disconnect(&model_, nullptr, this, nullptr);
}

void ListPickerView::configure(ListPickerItems items, ListPickerModel::Completion completion) {
    model_.configure(std::move(items), std::move(completion));
}

void ListPickerView::selectItem(int row) {
    model_.selectItem(row);
}

void ListPickerView::updateAppearance() {
    // The state passed is always valid, so focus alone decides the border.
    border_ = TextInputAppearance::border(InputState::valid, isFocused_);
    update();
}

void ListPickerView::reloadList() {
    tableView_->setFixedHeight(model_.tableHeight());
    // Runs the pending layout now instead of at the next pass of the event loop, so the table has
    // its new height before its items are laid out.
    if (auto* top = layout()) top->activate();
    if (onHeightChange) onHeightChange();
    // The table lays its rows out at once (not at its next idle moment), so its scroll range and
    // scroller are right before anything is drawn or scrolled.
    tableView_->doItemsLayout();
    if (model_.rowCount() > 0) tableView_->scrollToTop();
}

void ListPickerView::moveDownIntoTable() {
    // An empty list takes the focus too; Return there then passes -1.
    tableView_->setFocus(Qt::TabFocusReason);
    if (model_.rowCount() > 0) {
        const QModelIndex first = model_.index(0);
        // Sets the current index along with the selection, so the next Down goes on from row 0 to
        // row 1.
        tableView_->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect);
    }
}

bool ListPickerView::eventFilter(QObject* watched, QEvent* event) {
    // The type is tested before the cast, which is valid for key events only. Returning true keeps
    // Down from the field; other events go through untouched.
    if (watched == textField_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down) {
        moveDownIntoTable();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Measures with the font the model gives for its first row, or the table's font when it gives
// none. A title of 120 with a subtitle of 30 needs 120 + 4 + 30 = 154; with insets of 20 and a
// scroller of 8 the result is 182. Without items only the insets and the scroller count.
int ListPickerView::preferredWidth() const {
    const QVariant given = model_.data(model_.index(0), Qt::FontRole);
    const QFontMetrics metrics(given.canConvert<QFont>() ? given.value<QFont>() : tableView_->font());
    int widest = 0;
    for (const auto& item : model_.listItems()) {
        const QString subtitle = item->subtitle();
        const int needed =
            metrics.horizontalAdvance(item->title()) +
            (subtitle.isEmpty() ? 0 : ListItemDelegate::kSpacing + metrics.horizontalAdvance(subtitle));
        widest = std::max(widest, needed);
    }
    return 2 * ListItemDelegate::kInset + widest + tableView_->verticalScrollBar()->sizeHint().width();
}

// A font 16 high with margins of 1 and 1 needs 18, so the row stays at 20; a font 24 high needs
// 26, and chromeHeight() grows from 32 to 38.
int ListPickerView::searchHeight() const {
    const QMargins margins = textField_->textMargins() + textField_->contentsMargins();
    return std::max(kSearchHeight, textField_->fontMetrics().height() + margins.top() + margins.bottom());
}

bool ListPickerView::event(QEvent* event) {
    if (event->type() == QEvent::ApplicationFontChange) searchRow_->setFixedHeight(searchHeight());
    return QWidget::event(event);
}

void ListPickerView::paintEvent(QPaintEvent*) {
    TextInputAppearance::paintFrame(*this, border_);
}

}  // namespace orbis
