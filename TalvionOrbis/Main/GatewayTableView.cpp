#include "Main/GatewayTableView.h"

#include <QMouseEvent>
#include <QScrollBar>

#include "Main/GatewayCellView.h"

namespace orbis {

GatewayTableView::GatewayTableView(QWidget* parent) : QScrollArea(parent), content_(new QWidget) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    content_->setAutoFillBackground(false);
    content_->installEventFilter(this);
    setWidget(content_);
}

void GatewayTableView::registerCell(const std::string& identifier, CellFactory factory) {
    factories_[identifier] = std::move(factory);
}

QWidget* GatewayTableView::makeCell(const std::string& identifier) const {
    auto it = factories_.find(identifier);
    return it == factories_.end() ? nullptr : it->second();
}

void GatewayTableView::reloadData() {
    for (QWidget* row : rows_) delete row;
    rows_.clear();
    const int count = numberOfRows ? numberOfRows() : 0;
    const int width = viewport()->width();
    for (int r = 0; r < count; ++r) {
        QWidget* view = viewForRow ? viewForRow(r) : nullptr;
        if (view != nullptr) {
            view->setParent(content_);
            view->setGeometry(0, r * GatewayCellView::kHeight, width, GatewayCellView::kHeight);
            view->setAttribute(Qt::WA_TransparentForMouseEvents, false);
            view->installEventFilter(this);
            view->show();
        }
        rows_.push_back(view);
    }
    content_->resize(width, count * GatewayCellView::kHeight);
}

QWidget* GatewayTableView::rowView(int row) const {
    return row >= 0 && row < rowCount() ? rows_[static_cast<std::size_t>(row)] : nullptr;
}

void GatewayTableView::clickRow(int row) {
    clickedRow_ = row >= 0 && row < rowCount() ? row : -1;
    if (onAction) onAction();
}

bool GatewayTableView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            const QPoint inContent = watched == content_ ? mouse->position().toPoint()
                                                         : static_cast<QWidget*>(watched)->mapTo(
                                                               content_, mouse->position().toPoint());
            clickRow(inContent.y() / GatewayCellView::kHeight);
            return true;
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

}  // namespace orbis
