#pragma once

#include <QStyledItemDelegate>

namespace orbis {

// Draws one row of the list picker, 32 high: the title in white (one line, cut at its tail) and
// after it, 4 apart, the subtitle in white at 0.3, both "SF Pro Text Regular" 13 from 10 inside the
// leading edge; a 1-point line in the deep background colour along the bottom. A row under the
// pointer is filled (18, 21, 26); the selected row gets the selection colour, whatever the hover.
class ListItemDelegate final : public QStyledItemDelegate {
  public:
    static constexpr int kInset = 10;
    static constexpr int kSpacing = 4;

    using QStyledItemDelegate::QStyledItemDelegate;

    static const QColor& hoverColor();
    static const QColor& selectionColor();

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace orbis
