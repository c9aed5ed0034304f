/*
 * Draws list rows from model data, holding no state per row. The view asks sizeHint() for a row's
 * height and paint() for its contents; both read the font from Qt::FontRole. paint() finishes
 * header rows early, and for gateways lays down image, status mark, title, hover highlight and
 * focus ring in that order, later ones on top. The ring also needs a GatewayTableView that says it
 * shows focus, so another kind of view gets none.
 */
#include "Main/GatewayItemDelegate.h"

#include <algorithm>

#include <QFontMetrics>
#include <QPainter>

#include "Common/Views/FocusRing.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"
#include "Main/GatewayListModel.h"
#include "Main/GatewayTableView.h"
#include "Shared/API/AuthMethod.h"

namespace orbis {
namespace {

// Looked up on first use and kept until the program ends, even when the lookup found nothing.
const QImage& hoverImage() {
    static const QImage image = imageNamed("GatewayOnHoverImage").value_or(QImage());
    return image;
}

QImage statusImage(const QString& name) {
    if (name.isEmpty()) return {};
    return imageNamed(name.toStdString()).value_or(QImage());
}

}  // namespace

void drawGatewayRowTitle(QPainter& painter, const QRect& rect, const QString& title, const QColor& color,
                         const QVariant& font) {
    // Must precede the eliding, which measures with the painter's font; a variant without a font
    // leaves that font in place.
    if (font.canConvert<QFont>()) painter.setFont(font.value<QFont>());
    painter.setPen(color);
    // One line, plain text: markup is never interpreted and a long name is elided.
    const QString shown = painter.fontMetrics().elidedText(title, Qt::ElideRight, rect.width());
    painter.drawText(rect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

const QColor& GatewayItemDelegate::focusColor() {
    return FocusRing::color();
}

QSize GatewayItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The designed height, or a line of the title's font with room around it (a larger system font).
    const QVariant face = index.data(Qt::FontRole);
    const QFont title = face.canConvert<QFont>() ? face.value<QFont>() : option.font;
    // A font 16 high gives max(27, 24) = 27, one 22 high gives 30.
    return {option.rect.width(), std::max(kHeight, QFontMetrics(title).height() + 8)};
}

void GatewayItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    // The painter comes from the view and is used beyond this row, so both ways out restore its
    // font, pen, opacity and hints.
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect row = option.rect;
    const QString title = index.data(Qt::DisplayRole).toString();
    if (index.data(GatewayListModel::headerRole).toBool()) {
        drawGatewayRowTitle(*painter, row.adjusted(12, 0, -12, 0), title, Palette::white30(),
                            index.data(Qt::FontRole));
        painter->restore();
        return;
    }
    const bool enabled = index.data(GatewayListModel::enabledRole).toBool();
    const int imageSize = 20;
    const QImage image = index.data(Qt::DecorationRole).value<QImage>();
    if (!image.isNull()) {
        painter->setOpacity(enabled ? kImageOpacityEnabled : kImageOpacityDisabled);
        const QSize size = image.size().scaled(imageSize, imageSize, Qt::KeepAspectRatio);
        painter->drawImage(QRect(QPoint(row.left() + 12 + (imageSize - size.width()) / 2,
                                        row.top() + (row.height() - size.height()) / 2),
                                 size),
                           image);
    }
    int right = row.left() + row.width() - 12;
    const QImage status = statusImage(index.data(GatewayListModel::statusImageNameRole).toString());
    if (!status.isNull()) {
        painter->setOpacity(1.0);
        // Size in points, not pixels: a 32-pixel image with a device pixel ratio of 2 counts as
        // 16, which is what drawImage covers when given only a point.
        const QSize size = status.deviceIndependentSize().toSize();
        painter->drawImage(QPoint(right - size.width(), row.top() + (row.height() - size.height()) / 2),
                           status);
        right -= size.width() + 8;
    }
    painter->setOpacity(enabled ? kTitleOpacityEnabled : kTitleOpacityDisabled);
    const int titleLeft = row.left() + 12 + imageSize + 10;
    drawGatewayRowTitle(*painter, QRect(titleLeft, row.top(), right - titleLeft, row.height()), title,
                        Qt::white, index.data(Qt::FontRole));
    // The highlight is drawn at full strength, so a disabled row's 0.3 must not carry over.
    painter->setOpacity(1.0);
    if ((option.state & QStyle::State_MouseOver) && !hoverImage().isNull())
        painter->drawImage(QRect(row.left(), row.top(), kHoverWidth, row.height()), hoverImage());
    const auto* view = dynamic_cast<const GatewayTableView*>(option.widget);
    if ((option.state & QStyle::State_HasFocus) && view != nullptr && view->showsFocus()) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(focusColor(), 2.0));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(row).adjusted(2, 2, -2, -2), 4.0, 4.0);
    }
    painter->restore();
}

}  // namespace orbis
