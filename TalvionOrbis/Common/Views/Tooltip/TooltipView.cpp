/*
 * Places an error bubble in a container beside its anchor and draws it. show() takes the bubble
 * out of its old place, asks the presentation whether it may appear, then moves it into the
 * container and watches the anchor and its ancestors so that place() runs again when they move.
 * The presentation owns the phase and the alpha, and calls back into applyAlpha() and detach().
 * The weak pointers to the container, the anchor and the watched widgets let these go first.
 */
#include "Common/Views/Tooltip/TooltipView.h"

#include <algorithm>

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Common/Views/ErrorMessageView/ErrorMessageView.h"

namespace orbis {

namespace {

constexpr int kLeading = 16;
constexpr int kTrailing = 16;
constexpr int kTop = 11;
constexpr int kBottom = 6;  // 5.5 on the pixel grid

}  // namespace

TooltipView::TooltipView(platform::Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), presentation_(scheduler), errorMessageView_(new ErrorMessageView),
      opacity_(new QGraphicsOpacityEffect(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kLeading, kTop, kTrailing, kBottom);
    layout->addWidget(errorMessageView_);
    opacity_->setOpacity(0);
    setGraphicsEffect(opacity_);
    QWidget::hide();
    // The animation only redraws while a fade runs; the alpha comes from the presentation's clock.
    drawing_.setStartValue(0.0);
    drawing_.setEndValue(1.0);
    drawing_.setDuration(static_cast<int>(TooltipPresentation::kFadeDuration.count()));
    // Loops without end, so it runs until applyAlpha() stops it, even when the timer that ends the
    // fade comes late.
    drawing_.setLoopCount(-1);
    QObject::connect(&drawing_, &QVariantAnimation::valueChanged, this, [this] { applyAlpha(); });
    presentation_.onChange = [this] { applyAlpha(); };
    presentation_.onRemove = [this] { detach(); };
}

TooltipView::~TooltipView() {
    presentation_.onChange = nullptr;
    presentation_.onRemove = nullptr;
    for (const auto& widget : watched_) {
        if (widget) widget->removeEventFilter(this);
    }
}

const QColor& TooltipView::fillColor() {
    static const QColor color(254, 237, 239);
    return color;
}

const QColor& TooltipView::strokeColor() {
    static const QColor color(251, 184, 193);
    return color;
}

void TooltipView::show(const QString& message, QWidget& container, QWidget& anchor) {
    // Comes before the checks, so an earlier bubble disappears at once even when this show is
    // refused or has to wait.
    detach();
    if (&anchor == &container || !container.isAncestorOf(&anchor)) return;
    QPointer<QWidget> target(&container);
    QPointer<QWidget> below(&anchor);
    // A retry runs the whole of show() again, with its checks, because the anchor may have moved
    // elsewhere by then. If the container or the anchor has been destroyed meanwhile, the retry
    // does nothing.
    const bool now = presentation_.beginShow([this, message, target, below] {
        if (target && below) show(message, *target, *below);
    });
    if (!now) return;
    errorMessageView_->setMessage(message);
    container_ = target;
    anchor_ = below;
    setParent(&container);
    // A widget hears only of moves within its own parent, so each ancestor up to the container is
    // watched too; otherwise the bubble would stay behind when a panel around the anchor moves.
    for (QWidget* widget = &anchor; widget && widget != &container; widget = widget->parentWidget()) {
        widget->installEventFilter(this);
        watched_.emplace_back(widget);
    }
    container.installEventFilter(this);
    watched_.emplace_back(&container);
    place();
    applyAlpha();
    QWidget::show();
    raise();
}

void TooltipView::dismiss() {
    presentation_.dismiss();
}

void TooltipView::detach() {
    for (const auto& widget : watched_) {
        if (widget) widget->removeEventFilter(this);
    }
    watched_.clear();
    container_ = nullptr;
    anchor_ = nullptr;
    QWidget::hide();
    // Leaving the parent keeps the bubble from being destroyed with a container it is no longer
    // shown in.
    if (parentWidget()) setParent(nullptr);
}

bool TooltipView::coversAnotherControl(const QRect& frame) const {
    if (!container_ || !anchor_) return false;
    for (QWidget* widget : container_->findChildren<QWidget*>()) {
        // The bubble and its own contents are children of the container as well and would
        // otherwise count as covered.
        if (widget == anchor_ || anchor_->isAncestorOf(widget) || widget == this || isAncestorOf(widget))
            continue;
        const bool control = qobject_cast<QLineEdit*>(widget) || qobject_cast<QAbstractButton*>(widget) ||
                             qobject_cast<QComboBox*>(widget);
        // Visibility is asked relative to the container, so the answer is right even while the
        // container itself is not on screen yet.
        if (!control || !widget->isVisibleTo(container_)) continue;
        if (frame.intersects(QRect(widget->mapTo(container_, QPoint(0, 0)), widget->size()))) return true;
    }
    return false;
}

void TooltipView::place() {
    if (!container_ || !anchor_) return;
    const QRect frame(anchor_->mapTo(container_, QPoint(0, 0)), anchor_->size());
    // No wider than the anchor; the height then follows from the wrapped message.
    const int width = std::min(sizeHint().width(), frame.width());
    const int height = heightForWidth(width);
    // For an anchor at y 100, 32 high, and a bubble 40 high, the lower place starts at 128 and the
    // upper one at 64, ending at 104: each overlaps the anchor by 4.
    const QRect below(frame.left(), frame.top() + frame.height() - kAnchorOverlap, width, height);
    const QRect above(frame.left(), frame.top() + kAnchorOverlap - height, width, height);
    // Moves up only when that helps: the lower place covers a control, and the upper one fits in
    // the container and covers none. With the anchor at y 20 and a bubble 40 high, the upper place
    // would start at -16, so it stays below.
    above_ = coversAnotherControl(below) && above.top() >= 0 && !coversAnotherControl(above);
    // The arrow's room is on the anchor's side.
    layout()->setContentsMargins(kLeading, above_ ? kBottom : kTop, kTrailing, above_ ? kTop : kBottom);
    setGeometry(above_ ? above : below);
    update();
    raise();
}

void TooltipView::applyAlpha() {
    opacity_->setOpacity(presentation_.alpha());
    if (presentation_.isFading() && isVisible()) {
        if (drawing_.state() != QAbstractAnimation::Running) drawing_.start();
    } else {
        drawing_.stop();
    }
}

QSize TooltipView::sizeHint() const {
    const QSize message = errorMessageView_->sizeHint();
    return {message.width() + kLeading + kTrailing, message.height() + kTop + kBottom};
}

int TooltipView::heightForWidth(int width) const {
    // The margins add up to 17 whichever side the arrow is on, so turning the bubble over does not
    // change its height. At least 1 is passed on for very narrow widths.
    return errorMessageView_->heightForWidth(std::max(width - kLeading - kTrailing, 1)) + kTop + kBottom;
}

bool TooltipView::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::LayoutRequest) {
        for (const auto& widget : watched_) {
            if (widget == watched) {
                place();
                break;
            }
        }
    }
    // The event is only observed; the watched widget still receives it.
    return QWidget::eventFilter(watched, event);
}

void TooltipView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    if (above_) {
        // Standing above the anchor: the same bubble upside down, the arrow pointing at the anchor.
        painter.translate(0, h);
        painter.scale(1, -1);
    }
    QPen pen(strokeColor());
    pen.setWidthF(2.0);
    painter.setPen(pen);
    painter.setBrush(fillColor());

    QPainterPath body;
    body.addRoundedRect(QRectF(2, kArrowHeight + 3, w - 4, h - 11), 2.0, 2.0);
    // The body's top is at 9 and the arrow's tip at y 2, x 18, with its foot running from x 11 to
    // 25.
    const double base = kArrowHeight + 3;  // the body's top edge
    QPainterPath arrow;
    arrow.moveTo(kArrowTip - kArrowHalfWidth - 1, base);
    arrow.lineTo(kArrowTip, base - kArrowHeight - 1);
    arrow.lineTo(kArrowTip + kArrowHalfWidth + 1, base);

    // Both outlines come before both fills: the fills hide the inner half of each stroke and the
    // line between arrow and body, leaving one joined outline about 1 wide.
    painter.strokePath(body, pen);
    painter.strokePath(arrow, pen);
    painter.fillPath(arrow, fillColor());
    painter.fillPath(body, fillColor());
}

}  // namespace orbis
