/*
 * Draws formatted text through a QTextDocument and reports sizes that depend on its wrapping.
 * Setting the text or changing the font updates the document, drops the cached sizes and then asks
 * the layout to measure again, in that order, or stale sizes would be returned. A second,
 * unwrapped document gives the preferred size, while heights for a width are measured on the drawn
 * document itself. An accessibility factory exposes the text to screen readers.
 */
#include "Common/Views/AttributedLabel.h"

#include <algorithm>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPainter>

namespace orbis {
namespace {

// What assistive technology reads of a drawn label: static text named by the text it shows, unless
// its owner named it otherwise.
class AttributedLabelAccessible : public QAccessibleWidget {
  public:
    explicit AttributedLabelAccessible(AttributedLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override {
        const auto* label = static_cast<const AttributedLabel*>(widget());
        if (kind == QAccessible::Name && label->accessibleName().isEmpty()) return label->plainText();
        if (kind == QAccessible::Value) return label->plainText();
        return QAccessibleWidget::text(kind);
    }
};

// Null for any other object lets Qt go on to its other factories.
QAccessibleInterface* attributedLabelAccessible(const QString&, QObject* object) {
    if (auto* label = dynamic_cast<AttributedLabel*>(object)) return new AttributedLabelAccessible(label);
    return nullptr;
}

void installAccessibleFactory() {
    // The static initialiser runs once per process, so further labels don't register the factory
    // again.
    static const bool installed = [] {
        QAccessible::installFactory(attributedLabelAccessible);
        return true;
    }();
    (void)installed;
}

}  // namespace

AttributedLabel::AttributedLabel(QWidget* parent) : QWidget(parent) {
    installAccessibleFactory();
    document_.setDocumentMargin(0);
    document_.setDefaultFont(font());
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void AttributedLabel::setAttributedText(const AttributedText& text) {
    text_ = text;
    text_.fill(document_);
    forgetSizes();
    relayout();
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

void AttributedLabel::relayout() {
    // -1 turns wrapping off while the widget has no width yet.
    document_.setTextWidth(width() > 0 ? width() : -1);
    updateGeometry();
    update();
}

void AttributedLabel::forgetSizes() {
    sizeHint_.reset();
    heightForWidth_.reset();
}

QSize AttributedLabel::sizeHint() const {
    if (sizeHint_) return *sizeHint_;
    // A fresh document has no text width, so lines break only where the text does; `document_`
    // keeps its own wrapping.
    QTextDocument probe;
    probe.setDocumentMargin(0);
    probe.setDefaultFont(font());
    text_.fill(probe);
    const QSizeF ideal = probe.size();
    sizeHint_ =
        QSize(static_cast<int>(std::ceil(ideal.width())), static_cast<int>(std::ceil(ideal.height())));
    return *sizeHint_;
}

// As narrow as a layout likes; the layout asks heightForWidth() for the height at the width it gives.
QSize AttributedLabel::minimumSizeHint() const {
    return {0, heightForWidth(std::max(sizeHint().width(), 1))};
}

int AttributedLabel::heightForWidth(int width) const {
    // Only the last width is kept; another replaces it.
    if (heightForWidth_ && heightForWidth_->first == width) return heightForWidth_->second;
    // The measurement borrows the drawn document, so its width must be put back or the next paint
    // would wrap to the probed width.
    const qreal saved = document_.textWidth();
    document_.setTextWidth(width);
    const int height = static_cast<int>(std::ceil(document_.size().height()));
    document_.setTextWidth(saved);
    heightForWidth_ = std::make_pair(width, height);
    return height;
}

void AttributedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    // The document layout draws uncoloured text in the Text role, but a label's colour is
    // WindowText.
    context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
    document_.documentLayout()->draw(&painter, context);
}

void AttributedLabel::resizeEvent(QResizeEvent*) {
    document_.setTextWidth(width());
}

void AttributedLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // Reaches the runs that set no font of their own.
        document_.setDefaultFont(font());
        forgetSizes();
        relayout();
    } else if (event->type() == QEvent::StyleChange) {
        forgetSizes();
    }
    QWidget::changeEvent(event);
}

}  // namespace orbis
