/*
 * Lays out an optional title column, a switch and a description in one row, and lets a press on
 * the row work the switch. Clicks on the switch arrive through QCheckBox's own signal, while
 * presses handled by the row go through the press tracker; both paths end in onClick. Setting a
 * text restyles its label, then refreshes the accessible name and the geometry. The layout and the
 * height calculation use the same column offsets and must change together.
 */
#include "Common/Views/Checkbox/Checkbox.h"

#include <algorithm>

#include <QMouseEvent>

#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"

namespace orbis {

Checkbox::Checkbox(QWidget* parent)
    : QWidget(parent), titleLabel_(new AttributedLabel(this)), button_(new QCheckBox(this)),
      descriptionLabel_(new AttributedLabel(this)) {
    setup();
}

void Checkbox::setup() {
    button_->setText(QString());
    button_->setFixedSize(kSwitchSize, kSwitchSize);
    QSizePolicy policy = sizePolicy();
    // Layouts ask for heightForWidth() only when the policy has this flag; without it wrapped text
    // would not make the row taller.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    QObject::connect(button_, &QCheckBox::clicked, this, [this] { onButtonClick(); });
    // The labels take no presses of their own: they reach the row.
    relayout();
}

void Checkbox::setTitle(const std::optional<QString>& title) {
    // An empty title still counts as a title and keeps its column; only nullopt removes the column
    // and its spacing.
    hasTitle_ = title.has_value();
    if (title) {
        titleLabel_->setAttributedText(attributed(*title, Palette::windowText(), orbis::font(FontFace::textMedium, 13),
                                                  TextAlignment::right, std::nullopt, LineBreakMode::byWordWrapping));
    } else {
        titleLabel_->setAttributedText(AttributedText(QString()));
    }
    updateAccessibleName();
    relayout();
}

void Checkbox::setDescription(const std::optional<QString>& description) {
    if (description) {
        descriptionLabel_->setAttributedText(attributed(*description, Palette::windowText(),
                                                        orbis::font(FontFace::textRegular, 13), TextAlignment::left,
                                                        std::nullopt, LineBreakMode::byWordWrapping));
    } else {
        descriptionLabel_->setAttributedText(AttributedText(QString()));
    }
    updateAccessibleName();
    relayout();
}

void Checkbox::updateAccessibleName() {
    const QString title = titleLabel_->plainText().trimmed();
    const QString description = descriptionLabel_->plainText().trimmed();
    // With one text empty the sum is just the other one, without a stray separator; "A" and "B"
    // give "A: B".
    button_->setAccessibleName(title.isEmpty() || description.isEmpty()
                                   ? title + description
                                   : title + QStringLiteral(": ") + description);
}

int Checkbox::tag() const {
    // A tag that was never set reads as 0.
    return button_->property("tag").toInt();
}

void Checkbox::setTag(int tag) {
    button_->setProperty("tag", tag);
}

int Checkbox::titleColumnWidth() {
    return scaledLength(kTitleWidth);
}

int Checkbox::heightForWidth(int width) const {
    const int titleHeight = hasTitle_ ? titleLabel_->heightForWidth(titleColumnWidth()) : 0;
    // Must match the description's position in relayout(), or the height would be worked out for a
    // different wrapping width.
    const int descriptionX =
        (hasTitle_ ? titleColumnWidth() + kSwitchSpacing : 0) + kSwitchSize + kDescriptionSpacing;
    const int descriptionHeight = descriptionLabel_->plainText().isEmpty()
                                      ? 0
                                      : descriptionLabel_->heightForWidth(std::max(width - descriptionX, 1));
    return std::max({kSwitchSize, titleHeight, descriptionHeight});
}

QSize Checkbox::sizeHint() const {
    const int titleWidth = hasTitle_ ? titleColumnWidth() + kSwitchSpacing : 0;
    const QSize description = descriptionLabel_->sizeHint();
    const int height = std::max({kSwitchSize, description.height(), titleLabel_->sizeHint().height()});
    return {titleWidth + kSwitchSize + kDescriptionSpacing + description.width(), height};
}

void Checkbox::relayout() {
    const int titleWidth = hasTitle_ ? titleColumnWidth() : 0;
    // The labels' texts sit level with the switch, whatever the row's height.
    const int titleHeight =
        hasTitle_ ? std::min(titleLabel_->heightForWidth(titleWidth), height()) : height();
    titleLabel_->setGeometry(0, (height() - titleHeight) / 2, titleWidth, titleHeight);
    const int switchX = titleWidth + (hasTitle_ ? kSwitchSpacing : 0);
    button_->move(switchX, (height() - kSwitchSize) / 2);
    const int descriptionX = switchX + kSwitchSize + kDescriptionSpacing;
    const int descriptionWidth = std::max(width() - descriptionX, 0);
    const int descriptionHeight = std::min(descriptionLabel_->heightForWidth(std::max(descriptionWidth, 1)), height());
    descriptionLabel_->setGeometry(descriptionX, (height() - descriptionHeight) / 2, descriptionWidth,
                                   descriptionHeight);
    // The texts may have changed the size hint, so the parent layout is told to ask again.
    updateGeometry();
}

void Checkbox::resizeEvent(QResizeEvent*) {
    relayout();
}

void Checkbox::onButtonClick() {
    if (onClick) onClick(*this);
}

void Checkbox::mousePressEvent(QMouseEvent* event) {
    tracker_.press(button_->isEnabled(), descriptionLabel_->geometry().contains(event->position().toPoint()));
    button_->setDown(tracker_.highlighted());
    event->accept();
}

void Checkbox::mouseMoveEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    // Unlike a press, a drag also reports whether the pointer is over the switch.
    tracker_.drag(button_->isEnabled(), descriptionLabel_->geometry().contains(point),
                  button_->geometry().contains(point));
    if (button_->isEnabled()) button_->setDown(tracker_.highlighted());
    event->accept();
}

void Checkbox::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    const bool enabled = button_->isEnabled();
    // The tracker is told of the release before the early return, so it hears of it even when the
    // button was disabled during the press.
    const bool flip = tracker_.release(enabled);
    if (!enabled) return;
    button_->setDown(false);
    if (!flip) return;
    button_->setCheckState(CheckboxPressTracker::toggled(button_->checkState()));
    // setCheckState() does not emit clicked(), so the callback is called here; it already sees the
    // new state.
    if (onClick) onClick(*this);
}

}  // namespace orbis
