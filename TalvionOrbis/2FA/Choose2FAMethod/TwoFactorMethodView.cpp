/*
 * Lays out two labels beside a fixed-size button and passes its presses on to a replaceable
 * callback. The constructor creates the widgets without texts; configure() fills them in and can
 * be called again to replace them.
 */
#include "2FA/Choose2FAMethod/TwoFactorMethodView.h"

#include "Common/Views/AttributedLabel.h"
#include "Common/Views/Buttons/PrimaryButton.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"
#include "Common/Views/TextsBesideButton.h"

namespace orbis {

TwoFactorMethodView::TwoFactorMethodView(QWidget* parent) : QWidget(parent) {
    titleLabel_ = new AttributedLabel(this);
    subtitleLabel_ = new AttributedLabel(this);
    button_ = new PrimaryButton(this);
    button_->setFixedSize(kButtonWidth, kButtonHeight);

    layOutTextsBesideButton(this, titleLabel_, subtitleLabel_, button_);

    QObject::connect(button_, &QAbstractButton::clicked, this, [this] {
        // The callback is read at each press, so the owner may set or change it after
        // construction; while it is empty a press does nothing.
        if (onButtonPressed) onButtonPressed();
    });
}

void TwoFactorMethodView::configure(const QString& title, const QString& subtitle,
                                    const QString& buttonTitle) {
    // Both texts wrap at words, so a long translation grows in height instead of being cut off at
    // the button.
    titleLabel_->setAttributedText(attributed(title, Qt::white, fontNamed("SF Pro Text Regular", 13),
                                              TextAlignment::left, 0.0, LineBreakMode::byWordWrapping));
    subtitleLabel_->setAttributedText(attributed(subtitle, Palette::white60(),
                                                 fontNamed("SF Pro Text Regular", 11), TextAlignment::left,
                                                 std::nullopt, LineBreakMode::byWordWrapping));
    button_->setTitle(buttonTitle);
}

}  // namespace orbis
