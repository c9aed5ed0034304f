#include "Common/Views/Buttons/LinkButton.h"

#include "Common/Views/FocusRing.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"

namespace orbis {

LinkButton::LinkButton(const QString& title, const char* fontName, double fontSize, QSize size,
                       QWidget* parent)
    : QAbstractButton(parent), titleLabel_(new AttributedLabel(this)) {
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the link; a click leaves the focus where it was (in the code boxes).
    setFocusPolicy(Qt::TabFocus);
    titleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleLabel_->setAttributedText(attributed(title, Palette::blue(), fontNamed(fontName, fontSize),
                                              TextAlignment::center, std::nullopt,
                                              LineBreakMode::byClipping));
    // The designed size, or the title's own where a larger font or a longer text needs more.
    fixedSize_ = size.expandedTo(titleLabel_->sizeHint());
    setFixedSize(fixedSize_);
    titleLabel_->setGeometry(rect());
    QAbstractButton::setText(title);
    FocusRing::attach(this);
}

void LinkButton::paintEvent(QPaintEvent*) {}

void LinkButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    titleLabel_->setGeometry(rect());
}

}  // namespace orbis
