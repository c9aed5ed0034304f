/*
 * Shows the connection state as a coloured title, an image, one line of text and a disconnect
 * button. update() maps each state to these, sets the button's visibility, then stores the
 * description. Each of the last two steps ends in layOut(), which places the children by hand and
 * elides the description to the room left. Resizing runs the same layout, and a click goes out
 * through onDisconnect.
 */
#include "Components/ConnectionStatus/ConnectionStatusInnerView.h"

#include <QPainter>
#include <QPainterPath>

#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"
#include "Shared/API/AuthMethod.h"
#include "Shared/Localization.h"

namespace orbis {
namespace {

constexpr int kMargin = 12;
constexpr int kImageSize = 32;

QString upper(const std::string& key) {
    return QString::fromStdString(localized(key)).toUpper();
}

}  // namespace

ConnectionStatusInnerView::ConnectionStatusInnerView(QWidget* parent)
    : QWidget(parent),
      title_(new QLabel(this)),
      description_(new QLabel(this)),
      image_(new QLabel(this)),
      button_(new DisconnectButton(this)) {
    // Plain text keeps markup in a server-supplied name from being rendered, and without wrapping
    // each label stays on the single line layOut() gives it.
    for (QLabel* label : {title_, description_}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(false);
    }
    if (auto f = orbis::font(FontFace::textSemibold, 13)) title_->setFont(*f);
    if (auto f = orbis::font(FontFace::textRegular, 12)) description_->setFont(*f);
    QObject::connect(button_, &QAbstractButton::clicked, this, [this] { onDisconnectButtonClick(); });
    setUp();
}

// Needs all four children made, since hiding the button already runs layOut(), which reads every
// one of them.
void ConnectionStatusInnerView::setUp() {
    setTitle(QString::fromStdString(localized("unprotected")), Palette::red());
    description_->setStyleSheet(QStringLiteral("color: white;"));
    hideDisconnectButton();
}

void ConnectionStatusInnerView::setTitle(const QString& text, const QColor& color) {
    titleColor_ = color;
    title_->setText(text);
    title_->setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexRgb)));
}

void ConnectionStatusInnerView::setDescription(const QString& text) {
    descriptionText_ = text;
    // The line may show the text elided; assistive technology reads all of it.
    description_->setAccessibleName(text);
    layOut();
}

void ConnectionStatusInnerView::update(const AppState& state) {
    QString description;
    bool button = false;
    switch (state.kind()) {
        // Disconnecting looks the same as disconnected, so the button goes as soon as the
        // disconnect begins.
        case AppState::Case::disconnecting:
        case AppState::Case::disconnected:
            setTitle(upper("unprotected"), Palette::red());
            imageName_ = QStringLiteral("UnprotectedImage");
            description = QString::fromStdString(localized("choose_gateway"));
            break;
        case AppState::Case::connecting:
            setTitle(upper("connecting"), Palette::blue());
            imageName_ = QStringLiteral("ConnectingImage");
            // Both the bundle and its name may be absent; the line is then empty.
            description =
                state.bundle() && state.bundle()->name ? QString::fromStdString(*state.bundle()->name) : "";
            button = true;
            break;
        case AppState::Case::connected:
            setTitle(upper("protected"), Palette::green());
            imageName_ = QStringLiteral("ProtectedImage");
            description =
                state.bundle() && state.bundle()->name ? QString::fromStdString(*state.bundle()->name) : "";
            button = true;
            break;
        case AppState::Case::inactive:
            setTitle(upper("account_inactive"), Palette::yellow());
            imageName_ = QStringLiteral("ErrorImage");
            description = QString::fromStdString(localized("get_in_touch_with_admin"));
            break;
    }
    const auto image = imageNamed(imageName_.toStdString());
    // An image that can't be found clears the label, so the picture of the previous state does not
    // stay beside the new title.
    image_->setPixmap(image ? QPixmap::fromImage(*image) : QPixmap());
    // The button carries only an icon, so this text is what a screen reader and the tooltip have
    // to offer.
    button_->setAccessibleName(QString::fromStdString(localized("disconnect")));
    button_->setToolTip(button_->accessibleName());
    if (button) {
        showDisconnectButton();
    } else {
        hideDisconnectButton();
    }
    // Comes after the button is shown or hidden: the elision then uses the new text and the width
    // that goes with this state.
    setDescription(description);
}

void ConnectionStatusInnerView::showDisconnectButton() {
    button_->show();
    layOut();
}

void ConnectionStatusInnerView::hideDisconnectButton() {
    button_->hide();
    layOut();
}

void ConnectionStatusInnerView::onDisconnectButtonClick() {
    if (onDisconnect) onDisconnect();
}

// Works from left to right: margin, image, gap, text, button. At a width of 300 the text starts at
// 12 + 32 + 10 = 54. The 26-wide button starts at 262, so the text ends at 254 and is 200 wide;
// with the button hidden it ends at 288 and is 234 wide.
void ConnectionStatusInnerView::layOut() {
    const int textLeft = kMargin + kImageSize + 10;
    image_->setGeometry(kMargin, (height() - kImageSize) / 2, kImageSize, kImageSize);
    // With the button shown the description ends before it; hidden, it may use the button's room.
    const int buttonLeft = width() - kMargin - button_->width();
    button_->move(buttonLeft, (height() - button_->height()) / 2);
    // isVisibleTo() answers for the button's own flag even while the panel is not on screen yet;
    // isVisible() would be false then and give the text the button's room.
    const int textRight = button_->isVisibleTo(this) ? buttonLeft - 8 : width() - kMargin;
    // A panel narrower than its fixed parts would give a negative width.
    const int textWidth = std::max(0, textRight - textLeft);
    // The designed line heights, or the fonts' own where a larger system font needs more.
    const int titleHeight = std::max(18, title_->sizeHint().height());
    const int descriptionHeight = std::max(17, description_->sizeHint().height());
    // The title ends at the middle line and the description starts one pixel below it: at height
    // 60 an 18-high title covers 12 to 30 and the description starts at 31.
    title_->setGeometry(textLeft, height() / 2 - titleHeight, textWidth, titleHeight);
    description_->setGeometry(textLeft, height() / 2 + 1, textWidth, descriptionHeight);
    // Elides the stored full text, not the label's own, so a wider panel brings back what a
    // narrower one cut.
    description_->setText(
        description_->fontMetrics().elidedText(descriptionText_, Qt::ElideRight, textWidth));
}

void ConnectionStatusInnerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void ConnectionStatusInnerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    QPainterPath fill;
    fill.addRoundedRect(r, kCornerRadius, kCornerRadius);
    painter.fillPath(fill, Palette::inputBackground());
    painter.setPen(QPen(Palette::black20Alt(), kBorderWidth));
    painter.setBrush(Qt::NoBrush);
    // A stroke is centred on its path; the half-pixel inset keeps it from being cut at the
    // widget's edge.
    painter.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
}

}  // namespace orbis
