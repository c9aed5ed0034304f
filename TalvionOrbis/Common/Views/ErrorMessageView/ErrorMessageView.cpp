/*
 * Places an icon and a wrapping label by hand and derives the size from the label's. The text
 * starts at 20 (12 for the icon plus 8), and the height is never below 14 (2 + 12), so a short or
 * empty message still leaves room for the icon. The size hints, heightForWidth() and resizeEvent()
 * share these offsets and must change together.
 */
#include "Common/Views/ErrorMessageView/ErrorMessageView.h"

#include <algorithm>

#include <QPixmap>

#include "Common/Views/FontFace.h"
#include "Shared/API/AuthMethod.h"

namespace orbis {

ErrorMessageView::ErrorMessageView(QWidget* parent)
    : QWidget(parent), iconImageView_(new QLabel(this)), messageLabel_(new AttributedLabel(this)) {
    iconImageView_->setFixedSize(kIconSize, kIconSize);
    iconImageView_->setScaledContents(true);
    iconImageView_->move(0, kIconTop);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QLabel* ErrorMessageView::iconImageView() const {
    loadIcon();
    return iconImageView_;
}

void ErrorMessageView::loadIcon() const {
    if (iconLoaded_) return;
    // Set before the lookup, so an image that cannot be found is not looked for again.
    iconLoaded_ = true;
    if (const auto icon = imageNamed("TooltipErrorIcon")) iconImageView_->setPixmap(QPixmap::fromImage(*icon));
}

void ErrorMessageView::showEvent(QShowEvent* event) {
    loadIcon();
    QWidget::showEvent(event);
}

const QColor& ErrorMessageView::messageColor() {
    static const QColor color(246, 79, 100);
    return color;
}

void ErrorMessageView::setMessage(const std::optional<QString>& message) {
    if (!message) {
        messageLabel_->setAttributedText(AttributedText(QString()));
    } else {
        messageLabel_->setAttributedText(attributed(*message, messageColor(), orbis::font(FontFace::textRegular, 10),
                                                    TextAlignment::left, std::nullopt,
                                                    LineBreakMode::byWordWrapping));
    }
    // The new text may need another height. ErrorView, which has no layout, receives this as a
    // LayoutRequest and passes it on.
    updateGeometry();
}

QSize ErrorMessageView::sizeHint() const {
    const QSize text = messageLabel_->sizeHint();
    return {kTextLeading + text.width(), std::max(text.height(), kIconTop + kIconSize)};
}

QSize ErrorMessageView::minimumSizeHint() const {
    return {kTextLeading, heightForWidth(sizeHint().width())};
}

int ErrorMessageView::heightForWidth(int width) const {
    // At a width of 220 the label is measured at 200; at 20 or less it is measured at 1, never at
    // zero or a negative width.
    const int text = messageLabel_->heightForWidth(std::max(width - kTextLeading, 1));
    return std::max(text, kIconTop + kIconSize);
}

void ErrorMessageView::resizeEvent(QResizeEvent*) {
    messageLabel_->setGeometry(kTextLeading, 0, std::max(width() - kTextLeading, 0), height());
}

}  // namespace orbis
