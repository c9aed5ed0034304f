/*
 * Lays out a permission notice as one column of title, body, warning and button, and fills it from
 * the text keys the subclass passes in. The constructor builds the column first and then calls
 * setupView(), which needs the labels and the button to exist. A click on the button ends in the
 * subclass's gotIt().
 */
#include "Onboarding/PermissionViewController.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "Common/Views/AttributedLabel.h"
#include "Common/Views/AttributedText.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"
#include "Common/Views/ViewUtilities.h"
#include "Shared/Localization.h"

namespace orbis {

namespace {

constexpr int kWidth = 460;

QString text(const char* key) {
    return QString::fromStdString(localized(key));
}

// `lineSpacingHeight` is set as the maximum line height, so it caps the lines and sets no minimum.
// A missing `font` is passed on as missing.
AttributedText leftAligned(const QString& content, std::optional<QFont> font, double lineSpacingHeight) {
    ParagraphStyle paragraph;
    paragraph.alignment = TextAlignment::left;
    paragraph.maximumLineHeight = lineSpacingHeight;
    TextAttributes attributes;
    attributes.font = std::move(font);
    attributes.foregroundColor = QColor(Qt::white);
    attributes.paragraphStyle = paragraph;
    AttributedText result;
    result.append(content, attributes);
    return result;
}

}  // namespace

LabelStyleGroup PermissionViewController::bodyTextStyle() {
    LabelStyleGroup group;
    LabelStyle normal;
    normal.font = orbis::font(FontFace::textLight, 14);
    normal.color = Palette::white60();
    normal.lineHeight = 20;
    LabelStyle bold;
    bold.font = orbis::font(FontFace::textBold, 14);
    bold.color = Palette::white60();
    bold.lineHeight = 20;
    group.normal = normal;
    // The name "bold" has to match the tag used in the localized description, or those spans get
    // no bold style.
    group.otherStyles.emplace_back("bold", bold);
    return group;
}

PermissionViewController::PermissionViewController(Texts texts, QWidget* parent)
    : QWidget(parent),
      titleLabel_(new AttributedLabel(this)),
      descriptionLabel_(new AttributedLabel(this)),
      warningLabel_(new AttributedLabel(this)),
      gotItButton_(new QPushButton(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 36, 40, 32);
    column->setSpacing(0);
    column->addWidget(titleLabel_);
    column->addSpacing(12);
    column->addWidget(descriptionLabel_);
    column->addSpacing(12);
    column->addWidget(warningLabel_);
    column->addSpacing(24);
    column->addWidget(gotItButton_, 0, Qt::AlignLeft);
    // The stretch takes any spare height, so the content stays at the top when the widget is
    // taller than it needs.
    column->addStretch(1);
    gotItButton_->setMinimumWidth(120);
    gotItButton_->setDefault(true);
    // gotIt() is pure virtual here, but it is called on a click, not during construction, when the
    // subclass part would not exist yet.
    connect(gotItButton_, &QPushButton::clicked, this, [this] { gotIt(); });
    setupView(texts);
}

QSize PermissionViewController::sizeHint() const {
    // The height of wrapped text depends on the width, so the layout is asked for its height at
    // 460. A result of 180 is raised to 200, while 310 stays 310.
    const int height = layout() ? layout()->totalHeightForWidth(kWidth) : 240;
    return {kWidth, std::max(height, 200)};
}

void PermissionViewController::setupView(const Texts& texts) {
    bringSubviewToFront(*this, *descriptionLabel_);
    bringSubviewToFront(*this, *warningLabel_);
    bringSubviewToFront(*this, *gotItButton_);
    titleLabel_->setAttributedText(leftAligned(text(texts.title), orbis::font(FontFace::textMedium, 16), 20));
    descriptionLabel_->setAttributedText(bodyTextStyle().styleGroup().apply(text(texts.description)));
    warningLabel_->setAttributedText(
        leftAligned(text(texts.warning), orbis::font(FontFace::textRegular, 12), 16));
    gotItButton_->setText(text("got_it"));
    setupButton();
}

// The title colour is written as #AARRGGBB, because the plain name() form would drop its alpha.
// Without the regular face the button keeps the font it has.
void PermissionViewController::setupButton() {
    if (auto regular = orbis::font(FontFace::textRegular, 13)) gotItButton_->setFont(*regular);
    // A flat plate on the dark ground: a faint fill with a thin light edge, the title in white at 0.8.
    gotItButton_->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: rgba(255, 255, 255, 20); border: 1px solid "
                       "rgba(255, 255, 255, 77); border-radius: 4px; padding: 5px 16px; }"
                       "QPushButton:pressed { background: rgba(255, 255, 255, 40); }")
            .arg(Palette::white80().name(QColor::HexArgb)));
}

}  // namespace orbis
