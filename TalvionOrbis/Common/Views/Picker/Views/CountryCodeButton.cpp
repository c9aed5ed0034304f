#include "Common/Views/Picker/Views/CountryCodeButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>

#include "Common/Views/AttributedLabel.h"
#include "Common/Views/AttributedText.h"
#include "Common/Views/FontFace.h"

namespace orbis {

CountryCodeButton::CountryCodeButton(QWidget* parent)
    : QWidget(parent), titleLabel_(new AttributedLabel), imageView_(new QLabel) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setCursor(Qt::ArrowCursor);
    titleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    imageView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    imageView_->setAlignment(Qt::AlignCenter);
    auto* stack = new QHBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(kSpacing);
    stack->addWidget(titleLabel_, 0, Qt::AlignVCenter);
    stack->addWidget(imageView_, 0, Qt::AlignVCenter);
}

void CountryCodeButton::setImage(std::optional<QImage> image) {
    image_ = std::move(image);
    imageView_->setPixmap(image_ ? QPixmap::fromImage(*image_) : QPixmap());
}

QColor CountryCodeButton::titleColor() const {
    QColor color(Qt::white);
    if (!titleEnabled_) color.setAlphaF(0.75f);
    return color;
}

void CountryCodeButton::updateAppearance() {
    titleLabel_->setAttributedText(
        attributed(title_.value_or(QString()), titleColor(), orbis::font(FontFace::textMedium, kFontSize),
                   TextAlignment::left, std::nullopt, LineBreakMode::byWordWrapping));
    titleLabel_->updateGeometry();
    updateGeometry();
}

void CountryCodeButton::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (onMouseDown) {
        // The handler may open a popup that takes this press; it runs on a copy.
        auto handler = onMouseDown;
        handler();
    }
}

}  // namespace orbis
