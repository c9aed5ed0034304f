/*
 * Lays out and paints the QR step of the authenticator set-up. The constructor reads the image and
 * the key text from the data provider once, so later changes there are not picked up. Every resize
 * runs layoutViews, which works from both ends: headlines from the top, button and key text from
 * the bottom, and the image takes the square left between them.
 */
#include "2FA/TOTP/QR/QRCodeViewController.h"

#include <QPainter>

#include "2FA/TwoFactorScreen.h"
#include "Common/Views/AttributedLabel.h"
#include "Common/Views/Buttons/PrimaryButton.h"
#include "Common/Views/CenteredHeadlinesView.h"
#include "Common/Views/FontFace.h"
#include "Shared/Localization.h"

namespace orbis {

namespace {
const QSize kButtonSize{156, 28};
constexpr int kStackTopGap = 24;
constexpr int kBottomInset = 46;
constexpr int kSpacing = 16;
}  // namespace

QRImageView::QRImageView(std::optional<QImage> image, QWidget* parent)
    : QWidget(parent), image_(std::move(image)) {}

void QRImageView::paintEvent(QPaintEvent*) {
    // The optional can be empty or hold a null QImage; either way the widget stays blank.
    if (!image_ || image_->isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(rect(), *image_);
}

QRCodeViewController::QRCodeViewController(std::shared_ptr<QRCodeDataProvider> dataProvider,
                                           std::function<void()> actionHandler, QWidget* parent)
    : QWidget(parent), dataProvider_(std::move(dataProvider)), actionHandler_(std::move(actionHandler)) {
    headlinesView_ = new CenteredHeadlinesView(this);
    headlinesView_->configure(QString::fromStdString(localized("2fa_scan_qr_code_title")),
                              QString::fromStdString(localized("2fa_scan_qr_code_subtitle")));
    qrImageView_ = new QRImageView(dataProvider_ ? dataProvider_->qrImage() : std::nullopt, this);
    codeLabel_ = new AttributedLabel(this);
    // Without a provider the screen still opens, with a blank image and an empty key text.
    const QString key =
        dataProvider_ ? QString::fromStdString(dataProvider_->activationKey().token) : QString();
    // A key has no word boundaries to break at, so wrapping by character keeps a long one inside
    // the column.
    codeLabel_->setAttributedText(attributed(key, Qt::white, fontNamed("SF Pro Text Regular", 11),
                                             TextAlignment::center, std::nullopt,
                                             LineBreakMode::byCharWrapping));
    actionButton_ = new PrimaryButton(this);
    actionButton_->setTitle(QString::fromStdString(localized("next")));
    actionButton_->setFixedSize(kButtonSize);
    QObject::connect(actionButton_, &QAbstractButton::clicked, this, [this] { buttonPressed(); });
}

void QRCodeViewController::buttonPressed() {
    if (actionHandler_) actionHandler_();
}

void QRCodeViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutViews();
}

void QRCodeViewController::layoutViews() {
    const int top = twofactor::layoutHeadlines(*this, *headlinesView_) + kStackTopGap;
    const int bottom = height() - kBottomInset;
    // Kept at zero or above because std::clamp below needs an upper bound that is not under its
    // lower one.
    const int columnWidth = std::max(0, width() - 2 * twofactor::kSideInset);
    actionButton_->move((width() - kButtonSize.width()) / 2, bottom - kButtonSize.height());
    const int labelHeight = codeLabel_->heightForWidth(columnWidth);
    const int labelTop = actionButton_->y() - kSpacing - labelHeight;
    codeLabel_->setGeometry(twofactor::kSideInset, labelTop, columnWidth, labelHeight);
    // With height 500, a label 30 high and top at 120, the button starts at 426 and the label at
    // 380, so the side is 380 - 16 - 120 = 244, or columnWidth if that is smaller. In a window too
    // short for an image it becomes 0.
    const int side = std::clamp(labelTop - kSpacing - top, 0, columnWidth);
    qrImageView_->setGeometry((width() - side) / 2, top, side, side);
}

}  // namespace orbis
