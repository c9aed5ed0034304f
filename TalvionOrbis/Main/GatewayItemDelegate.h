#pragma once

#include <QStyledItemDelegate>
#include <QVariant>

#include "Common/Views/FontFace.h"

class QPainter;

namespace orbis {

// A row's title: one line of plain text in `color` and `font` (the painter's when none), elided at
// the right; markup is never read.
void drawGatewayRowTitle(QPainter& painter, const QRect& rect, const QString& title, const QColor& color,
                         const QVariant& font);

// Draws the rows of the gateway list, 27 high (or a line of the row's font with room around it),
// each title in the font the model gives for it (Qt::FontRole). A gateway row: its image (20 × 20
// box at 12 in, opacity 0.7, 0.21 when disabled), its name (white, 1.0 or 0.3) and the status mark
// at the trailing end; under the pointer "GatewayOnHoverImage" over its leading 232 points,
// disabled rows too. A header row: its title in white at 0.3. The current row of a list that has
// the keyboard focus gets a ring in the focus blue.
class GatewayItemDelegate final : public QStyledItemDelegate {
  public:
    static constexpr int kHeight = 27;
    static constexpr int kHoverWidth = 232;
    static constexpr double kImageOpacityEnabled = 0.7;
    static constexpr double kImageOpacityDisabled = 0.21;
    static constexpr double kTitleOpacityEnabled = 1.0;
    static constexpr double kTitleOpacityDisabled = 0.3;

    using QStyledItemDelegate::QStyledItemDelegate;

    static const QColor& focusColor();

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace orbis
