/*
 * Shows a dialling code with an arrow beside it and turns mouse and key presses into one callback.
 * The setters for the title and its enabled state only store; updateAppearance() then rebuilds the
 * label and asks for a new layout. An accessible interface, registered when the first button is
 * built, reads the title directly.
 */
#include "Common/Views/Picker/Views/CountryCodeButton.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>

#include "Common/Views/AttributedLabel.h"
#include "Common/Views/AttributedText.h"
#include "Common/Views/FocusRing.h"
#include "Common/Views/FontFace.h"

namespace orbis {
namespace {

// What assistive technology sees: a button named by the dialling code it shows.
class CountryCodeButtonAccessible : public QAccessibleWidget {
  public:
    explicit CountryCodeButtonAccessible(CountryCodeButton* button)
        : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text kind) const override {
        const auto* button = static_cast<const CountryCodeButton*>(widget());
        // An accessible name set on the widget wins; otherwise the stored title is used, even
        // before updateAppearance() has shown it.
        if (kind == QAccessible::Name && button->accessibleName().isEmpty())
            return button->title().value_or(QString());
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* countryCodeButtonAccessible(const QString&, QObject* object) {
    // Installed factories are also asked about objects of other classes; null leaves those to the
    // other factories.
    if (auto* button = dynamic_cast<CountryCodeButton*>(object))
        return new CountryCodeButtonAccessible(button);
    return nullptr;
}

void installAccessibleFactory() {
    // The function-local static installs the factory once, however many buttons are built.
    static const bool installed = [] {
        QAccessible::installFactory(countryCodeButtonAccessible);
        return true;
    }();
    (void)installed;
}

}  // namespace

CountryCodeButton::CountryCodeButton(QWidget* parent)
    : QWidget(parent), titleLabel_(new AttributedLabel), imageView_(new QLabel) {
    installAccessibleFactory();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setCursor(Qt::ArrowCursor);
    // Both labels let the mouse through, so a press on the text or the arrow lands on the button
    // itself.
    titleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    imageView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    imageView_->setAlignment(Qt::AlignCenter);
    auto* stack = new QHBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(kSpacing);
    // The labels were made without a parent; adding them to this widget's layout gives them one,
    // which then deletes them.
    stack->addWidget(titleLabel_, 0, Qt::AlignVCenter);
    stack->addWidget(imageView_, 0, Qt::AlignVCenter);
    // Tab reaches it; a click leaves the focus in the number field.
    setFocusPolicy(Qt::TabFocus);
    FocusRing::attach(this);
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
    // The horizontal policy is Fixed, so going from "+1" to "+44" widens the button only once the
    // layout asks for its size hint again.
    updateGeometry();
}

void CountryCodeButton::mousePressEvent(QMouseEvent* event) {
    // Acts on the press, not the release, and for every mouse button.
    event->accept();
    press();
}

void CountryCodeButton::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Down:
            event->accept();
            press();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void CountryCodeButton::press() {
    if (onMouseDown) {
        // The handler may open a popup that takes this press; it runs on a copy.
        auto handler = onMouseDown;
        // The copy keeps the callable alive if the handler assigns onMouseDown, and no member is
        // used afterwards.
        handler();
    }
}

}  // namespace orbis
