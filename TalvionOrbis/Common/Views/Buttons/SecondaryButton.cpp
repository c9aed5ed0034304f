/*
 * Keeps the title as attributed text and lays it out in a temporary QTextDocument, once to measure
 * it and again to paint it. Both use a zero document margin, so the measured size and the drawn
 * text agree. Setting a title rebuilds the attributed text, then asks for a new layout and a
 * repaint.
 */
#include "Common/Views/Buttons/SecondaryButton.h"

#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextDocument>

#include "Common/Views/FocusRing.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"

namespace orbis {

SecondaryButton::SecondaryButton(QWidget* parent) : QAbstractButton(parent), titleColor_(defaultTitleColor()) {
    setCursor(Qt::PointingHandCursor);
    FocusRing::attach(this);
}

const QColor& SecondaryButton::defaultTitleColor() {
    return Palette::white80();
}

void SecondaryButton::setTitle(const QString& title) {
    // Comes first because updateTitle() reads the title back through text().
    setText(title);
    updateTitle();
}

void SecondaryButton::updateTitle() {
    attributedTitle_ = attributed(text(), titleColor_, orbis::font(FontFace::textLight, 13), TextAlignment::center,
                                  std::nullopt, LineBreakMode::byWordWrapping);
    updateGeometry();
    update();
}

QSize SecondaryButton::sizeHint() const {
    QTextDocument document;
    document.setDocumentMargin(0);
    attributedTitle_.fill(document);
    const QSizeF size = document.size();
    // No text width is set, so the title is measured unwrapped: 70.2 by 15.6 gives 71 + 16 = 87
    // wide and 28 high.
    return {static_cast<int>(std::ceil(size.width())) + 16, std::max(static_cast<int>(std::ceil(size.height())), 28)};
}

void SecondaryButton::paintTitle(QPainter& painter) {
    QTextDocument document;
    document.setDocumentMargin(0);
    attributedTitle_.fill(document);
    document.setTextWidth(width());
    // Centres the wrapped text vertically: 16 high in a 28 high button starts at 6.
    const double top = (height() - document.size().height()) / 2;
    painter.save();
    painter.translate(0, top);
    QAbstractTextDocumentLayout::PaintContext context;
    document.documentLayout()->draw(&painter, context);
    painter.restore();
}

void SecondaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintTitle(painter);
}

}  // namespace orbis
