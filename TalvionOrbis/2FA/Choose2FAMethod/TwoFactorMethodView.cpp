#include "2FA/Choose2FAMethod/TwoFactorMethodView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Common/Views/AttributedLabel.h"
#include "Common/Views/Buttons/PrimaryButton.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"

namespace orbis {

TwoFactorMethodView::TwoFactorMethodView(QWidget* parent) : QWidget(parent) {
    titleLabel_ = new AttributedLabel(this);
    subtitleLabel_ = new AttributedLabel(this);
    button_ = new PrimaryButton(this);
    button_->setFixedSize(kButtonWidth, kButtonHeight);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(titleLabel_);
    texts->addWidget(subtitleLabel_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addLayout(texts, 1);
    row->addWidget(button_, 0, Qt::AlignVCenter);

    QObject::connect(button_, &QAbstractButton::clicked, this, [this] {
        if (onButtonPressed) onButtonPressed();
    });
}

void TwoFactorMethodView::configure(const QString& title, const QString& subtitle,
                                    const QString& buttonTitle) {
    titleLabel_->setAttributedText(attributed(title, Qt::white, fontNamed("SF Pro Text Regular", 13),
                                              TextAlignment::left, 0.0, LineBreakMode::byWordWrapping));
    subtitleLabel_->setAttributedText(attributed(subtitle, Palette::white60(),
                                                 fontNamed("SF Pro Text Regular", 11), TextAlignment::left,
                                                 std::nullopt, LineBreakMode::byWordWrapping));
    button_->setTitle(buttonTitle);
}

}  // namespace orbis
