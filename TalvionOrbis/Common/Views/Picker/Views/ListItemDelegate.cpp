/*
 * Paints one row of the country list: background, separator, then title and subtitle on one line.
 * The subtitle's width is set aside first and the title is elided to what is left, so a long title
 * gives way before the subtitle does.
 */
#include "Common/Views/Picker/Views/ListItemDelegate.h"

#include <algorithm>

#include <QFontMetrics>
#include <QPainter>

#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"
#include "Common/Views/Picker/ListPickerModel.h"

namespace orbis {

const QColor& ListItemDelegate::hoverColor() {
    static const QColor color(18, 21, 26);
    return color;
}

const QColor& ListItemDelegate::selectionColor() {
    static const QColor color(42, 133, 255);
    return color;
}

QSize ListItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // No width of its own: a row is as wide as the list shows it (a width taken from the view
    // before it was laid out would stay with every row, the list's sizes being uniform).
    return {0, ListPickerModel::kRowHeight};
}

void ListItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    painter->save();
    const QRect row = option.rect;
    // Selection wins over hover; a row with neither gets no fill here.
    if (option.state & QStyle::State_Selected) {
        painter->fillRect(row, selectionColor());
    } else if (option.state & QStyle::State_MouseOver) {
        painter->fillRect(row, hoverColor());
    }
    // Drawn after the fill so that it shows on a selected row as well; the text area below gives
    // up this last pixel row.
    painter->fillRect(QRect(row.left(), row.bottom(), row.width(), 1), Palette::deepBackground());

    const QVariant given = index.data(Qt::FontRole);
    const QFont face = given.canConvert<QFont>() ? given.value<QFont>() : option.font;
    painter->setFont(face);
    const QFontMetrics metrics(face);
    const QString title = index.data(ListPickerModel::titleRole).toString();
    const QString subtitle = index.data(ListPickerModel::subtitleRole).toString();
    const QRect text = row.adjusted(kInset, 0, -kInset, -1);
    const int subtitleWidth = metrics.horizontalAdvance(subtitle);
    // With 200 for the text and 30 for the subtitle, the title may take 170 less kSpacing; a row
    // too narrow gives 0, not a negative width.
    const int titleRoom = std::max(0, text.width() - subtitleWidth - (subtitle.isEmpty() ? 0 : kSpacing));
    const QString shownTitle = metrics.elidedText(title, Qt::ElideRight, titleRoom);
    // Measured after eliding, so the subtitle follows the text actually drawn.
    const int titleWidth = metrics.horizontalAdvance(shownTitle);
    painter->setPen(Qt::white);
    painter->drawText(QRect(text.left(), text.top(), titleWidth, text.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, shownTitle);
    painter->setPen(Palette::white30());
    const int subtitleLeft = text.left() + titleWidth + (titleWidth > 0 ? kSpacing : 0);
    // QRect::right() is left + width - 1, hence the + 1: a text area starting at 10 and 100 wide
    // has its right at 109, and a subtitle starting at 50 gets 60.
    painter->drawText(
        QRect(subtitleLeft, text.top(), std::max(0, text.right() - subtitleLeft + 1), text.height()),
        Qt::AlignLeft | Qt::AlignVCenter, subtitle);
    painter->restore();
}

}  // namespace orbis
