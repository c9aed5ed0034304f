/*
 * Draws a sign-in button out of child views instead of a native bezel. The add methods create a
 * view when its first image arrives and reuse it afterwards, and setTitle() rebuilds the label's
 * text from the public colour and alignment. Resizes and changes of icon, arrow or title end in
 * layoutPieces(), which places the views from the current size. It shares titleSpan() with
 * heightForWidth(), so the title is measured and placed by the same rule.
 */
#include "Common/Views/LoginButtonsStackView/LoginMethodButton.h"

#include <algorithm>
#include <utility>

#include <QPainter>

#include "Common/Views/AttributedLabel.h"
#include "Common/Views/FocusRing.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/ImageLayerView.h"
#include "Common/Views/Palette.h"
#include "Shared/API/AuthMethod.h"

namespace orbis {

namespace {

constexpr int kIconSize = 16;
constexpr int kIconTop = 6;
constexpr int kIconLeading = 8;
constexpr int kArrowSize = 18;
constexpr int kArrowInset = 5;
// What a centred title keeps clear on each side when there is an icon or an arrow.
constexpr int kPieceClearance = std::max(kIconLeading + kIconSize, kArrowInset + kArrowSize) + 4;
// The least room above and below a title of more than one line.
constexpr int kTitleMargin = 4;

}  // namespace

LoginMethodButton::LoginMethodButton(QWidget* parent)
    : QPushButton(parent), titleColor(Palette::gray()), titleLabel_(new AttributedLabel(this)) {
    setFlat(true);
    setAutoDefault(false);
    setCursor(Qt::PointingHandCursor);
    if (auto face = orbis::font(FontFace::textMedium, 12)) setFont(*face);
    // Clicks on the title must reach the button beneath the label.
    titleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // sizeHint() measures the title label, so the label has to exist by now.
    resize(sizeHint());
    FocusRing::attach(this);
}

void LoginMethodButton::configure(std::optional<QImage> backgroundImage, std::optional<QImage> icon,
                                  const QString& title, const QColor& color, TextAlignment alignment,
                                  ArrowStyle arrowStyle) {
    addBackground(std::move(backgroundImage));
    addIcon(std::move(icon));
    addArrow(arrowStyle);
    titleColor = color;
    titleAlignment = alignment;
    setTitle(title);
}

void LoginMethodButton::addBackground(std::optional<QImage> image) {
    // No image leaves an earlier background in place; it does not remove it.
    if (!image) return;
    if (!background_) background_ = new ImageLayerView(this);
    background_->setImage(std::move(image));
    background_->setGeometry(0, 0, kBackgroundWidth, std::max(height(), kHeight));
    background_->lower();
    background_->show();
}

void LoginMethodButton::addIcon(std::optional<QImage> image) {
    if (!image) return;
    if (!icon_) icon_ = new ImageLayerView(this);
    icon_->setImage(std::move(image));
    icon_->show();
    // An icon narrows the room of a centred title, so the title is placed again.
    layoutPieces();
}

void LoginMethodButton::addArrow(ArrowStyle style) {
    std::optional<QImage> image;
    if (style == ArrowStyle::dark) image = imageNamed("DarkArrowImage");
    if (style == ArrowStyle::light) image = imageNamed("LightArrowImage");
    if (!image) return;
    if (!arrow_) arrow_ = new ImageLayerView(this);
    arrow_->setImage(std::move(image));
    arrow_->show();
    layoutPieces();
}

void LoginMethodButton::setTitle(const QString& title) {
    title_ = title;
    updateTitle();
}

void LoginMethodButton::updateTitle() {
    const std::optional<double> indent =
        titleAlignment == TextAlignment::center ? std::nullopt : std::optional<double>(kTitleIndent);
    titleLabel_->setAttributedText(
        attributed(title_, titleColor, std::nullopt, titleAlignment, indent, LineBreakMode::byWordWrapping));
    setAccessibleName(title_);
    // The new title may need another height, so a parent layout has to ask again.
    updateGeometry();
    layoutPieces();
}

const AttributedText& LoginMethodButton::attributedTitle() const {
    return titleLabel_->attributedText();
}

void LoginMethodButton::paintEvent(QPaintEvent*) {
    // No bezel: the background, icon, arrow and title are child views.
}

void LoginMethodButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    layoutPieces();
}

std::pair<int, int> LoginMethodButton::titleSpan(int width) const {
    // A title that is not centred takes the full width, since its indent of 33 already clears the
    // icon, which ends at 8 + 16 = 24.
    if (titleAlignment != TextAlignment::center || (!icon_ && !arrow_)) return {0, width};
    // At width 222 the title starts at 28 and gets 222 - 56 = 166; the floor of 1 keeps a very
    // narrow button's span positive.
    return {kPieceClearance, std::max(width - 2 * kPieceClearance, 1)};
}

int LoginMethodButton::heightForWidth(int width) const {
    const int textHeight = titleLabel_->heightForWidth(titleSpan(width).second);
    // Text 15 high gives max(28, 23) = 28, text 36 high gives 44.
    return std::max(kHeight, textHeight + 2 * kTitleMargin);
}

void LoginMethodButton::layoutPieces() {
    // On the designed height the pieces keep their designed places (the same as centred).
    if (icon_) icon_->setGeometry(kIconLeading, kIconTop + (height() - kHeight) / 2, kIconSize, kIconSize);
    // On a button 222 wide and 44 high the arrow sits at x = 199, y = 5 + 8 = 13, its middle at
    // 22.
    if (arrow_)
        arrow_->setGeometry(width() - kArrowInset - kArrowSize, kArrowInset + (height() - kHeight) / 2,
                            kArrowSize, kArrowSize);
    if (background_) background_->setGeometry(0, 0, kBackgroundWidth, std::max(height(), kHeight));
    const auto [left, span] = titleSpan(width());
    const int textHeight = titleLabel_->heightForWidth(span);
    titleLabel_->setGeometry(left, (height() - textHeight) / 2, span, textHeight);
    // Icon and arrow views are created after the label and would otherwise lie over it.
    titleLabel_->raise();
}

}  // namespace orbis
