/*
 * Paints one gateway row by hand and keeps its hover highlight in a child widget laid over it. The
 * setters store images, text and opacities and schedule a repaint; paintEvent() then draws from
 * those fields. A VPN status comes in through update(), which picks the mark and clears the
 * highlight, while enter and leave events switch the highlight through updateHover(). After
 * isEnabled changes, updateAppearance() must be called, because the opacities are computed there
 * and not while painting.
 */
#include "Main/GatewayCellView.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QPainter>

#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"
#include "Shared/API/AuthMethod.h"

namespace orbis {
namespace {

QImage named(const char* name) {
    return imageNamed(name).value_or(QImage());
}

}  // namespace

void drawGatewayRowTitle(QPainter& painter, const QRect& rect, const QString& title, const QColor& color,
                         FontFace face) {
    // The font is set before eliding because elidedText measures with the painter's current font;
    // if font() yields nothing, that font stays as it was.
    if (auto f = font(face, 13)) painter.setFont(*f);
    painter.setPen(color);
    // One line, plain text: markup is never interpreted and a long name is elided.
    const QString shown = painter.fontMetrics().elidedText(title, Qt::ElideRight, rect.width());
    painter.drawText(rect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

GatewayCellImageView::GatewayCellImageView(QWidget* parent) : QWidget(parent) {
    // The layer covers part of the row, so mouse events must pass through it to the widget
    // beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GatewayCellImageView::setContents(const QImage& image) {
    contents_ = image;
    update();
}

void GatewayCellImageView::paintEvent(QPaintEvent*) {
    if (contents_.isNull()) return;
    QPainter painter(this);
    painter.drawImage(rect(), contents_);
}

GatewayCellView::GatewayCellView(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kHeight);
    setMouseTracking(true);
    updateAppearance();
    // The hover layer lies above the image and the title.
    hoverView_ = new GatewayCellImageView(this);
    hoverView_->setGeometry(0, 0, kHoverWidth, kHeight);
    hoverView_->raise();
}

void GatewayCellView::updateAppearance() {
    imageOpacity_ = isEnabled ? kImageOpacityEnabled : kImageOpacityDisabled;
    titleOpacity_ = isEnabled ? kTitleOpacityEnabled : kTitleOpacityDisabled;
    // Qualified because update(const VPNStatus&) hides the update() inherited from QWidget.
    QWidget::update();
}

void GatewayCellView::update(const VPNStatus& status) {
    switch (status.kind()) {
        case VPNStatus::Case::connected:
            statusImageName_ = QStringLiteral("ConnectedStatusImage");
            break;
        case VPNStatus::Case::connecting:
            statusImageName_ = QStringLiteral("ConnectingStatusImage");
            break;
        default:
            statusImageName_.clear();
    }
    // The temporary from toUtf8() lives until the statement ends, so the pointer stays valid
    // during the call.
    statusImage_ = statusImageName_.isEmpty() ? QImage() : named(statusImageName_.toUtf8().constData());
    // The highlight goes off even with the pointer inside, until the next enter event.
    onHover = false;
    updateHover();
    QWidget::update();
}

void GatewayCellView::clearStatusImage() {
    statusImage_ = QImage();
    statusImageName_.clear();
    QWidget::update();
}

void GatewayCellView::updateHover() {
    if (hoverView_ == nullptr) return;
    hoverView_->setContents(onHover ? named("GatewayOnHoverImage") : QImage());
}

void GatewayCellView::setGatewayImage(const QImage& image) {
    gatewayImage_ = image;
    QWidget::update();
}

void GatewayCellView::setTitle(const QString& title) {
    title_ = title;
    setToolTip(QString());
    QWidget::update();
}

void GatewayCellView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    onHover = true;
    updateHover();
}

void GatewayCellView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    onHover = false;
    updateHover();
}

void GatewayCellView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const int imageSize = 20;
    if (!gatewayImage_.isNull()) {
        painter.setOpacity(imageOpacity_);
        // A 40 × 20 image scales to 20 × 10 and is drawn at x = 12, y = (27 - 10) / 2 = 8.
        const QSize size = gatewayImage_.size().scaled(imageSize, imageSize, Qt::KeepAspectRatio);
        painter.drawImage(
            QRect(QPoint(12 + (imageSize - size.width()) / 2, (height() - size.height()) / 2), size),
            gatewayImage_);
    }
    int right = width() - 12;
    if (!statusImage_.isNull()) {
        painter.setOpacity(1.0);
        const QSize size = statusImage_.size();
        painter.drawImage(QPoint(right - size.width(), (height() - size.height()) / 2), statusImage_);
        // In a row 280 wide, a mark 16 wide starts at 252 and moves the title's right end to 268 -
        // 24 = 244, leaving it 244 - 42 = 202.
        right -= size.width() + 8;
    }
    painter.setOpacity(titleOpacity_);
    drawGatewayRowTitle(painter, QRect(12 + imageSize + 10, 0, right - (12 + imageSize + 10), height()),
                        title_, Qt::white, FontFace::textRegular);
}

}  // namespace orbis
