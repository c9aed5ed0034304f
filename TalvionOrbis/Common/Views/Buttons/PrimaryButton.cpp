#include "Common/Views/Buttons/PrimaryButton.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <qdrawutil.h>

#include "Common/Views/FocusRing.h"
#include "Common/Views/FontFace.h"
#include "Logger/AppLogger.h"
#include "Shared/API/AuthMethod.h"

namespace orbis {

PrimaryButton::PrimaryButton(QWidget* parent)
    : QAbstractButton(parent), progressIndicator_(Qt::white), titleLabel_(new AttributedLabel) {
    titleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->addWidget(titleLabel_, 1, Qt::AlignVCenter);
    QObject::connect(this, &QAbstractButton::pressed, this, [this] { updateState(); });
    QObject::connect(this, &QAbstractButton::released, this, [this] { updateState(); });
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    updateTitle();
    FocusRing::attach(this, 6.0);
}

void PrimaryButton::setTitle(const QString& title) {
    buttonTitle_ = title;
    setAccessibleName(title);
    updateTitle();
}

PrimaryButtonLook PrimaryButton::look() const {
    return PrimaryButtonLook{isEnabled(), isDown(), isVisible()};
}

void PrimaryButton::updateTitle() {
    // The inherited title stays empty: only the label shows the title.
    QAbstractButton::setText(QString());
    const PrimaryButtonLook current = look();
    titleLabel_->setAttributedText(attributed(buttonTitle_, current.titleColorFor(),
                                              orbis::font(FontFace::textMedium, PrimaryButtonLook::kTitleSize),
                                              TextAlignment::center, std::nullopt, LineBreakMode::byWordWrapping));
}

void PrimaryButton::updateState() {
    const PrimaryButtonLook current = look();
    if (drawnLook_ == current) return;
    drawnLook_ = current;
    LOG_INFO("[DEBUG] Should draw");
    LOG_INFO("[DEBUG] Will draw");
    const QString name = current.imageName();
    applyLayerImage(imageNamed(name.toStdString()), name);
}

void PrimaryButton::applyLayerImage(const std::optional<QImage>& image, const QString& name) {
    if (!isVisible() || !image) return;
    plate_ = *image;
    currentImageName_ = name;
    update();
}

QSize PrimaryButton::sizeHint() const {
    const QSize title = titleLabel_->sizeHint();
    return {std::max(title.width() + 32, 96), 36};
}

void PrimaryButton::paintEvent(QPaintEvent*) {
    // Pressing and releasing with the pointer dragged off the button changes its look without a
    // signal; the look check makes this a no-op when nothing changed.
    updateState();
    if (plate_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Only the middle column and row stretch: the ends keep their shape at any size. The margins are
    // in the plate's own points (a 2× plate holds twice the pixels).
    const QSize plate = plate_.deviceIndependentSize().toSize();
    const int left = plate.width() / 2;
    const int top = plate.height() / 2;
    const QMargins margins(left, top, plate.width() - left - 1, plate.height() - top - 1);
    qDrawBorderPixmap(&painter, rect(), margins, QPixmap::fromImage(plate_));
}

void PrimaryButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        updateState();
        updateTitle();
    }
}

void PrimaryButton::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    updateState();
}

}  // namespace orbis
