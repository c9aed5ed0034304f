/*
 * Builds the rows of the two-factor section and the two looks their buttons can take. A click goes
 * through the row's buttonPressed() to its onButtonPresed callback, so the rows hold no account
 * logic. The looks are applied from outside the row classes, and the imageName property records
 * which one is in force.
 */
#include "Preferences/Account/AccountRowViews.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Common/Views/AttributedLabel.h"
#include "Common/Views/FocusRing.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/TextsBesideButton.h"

namespace orbis {

namespace {
constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 28;

// Both row kinds take their button from here. The Fixed policy keeps the layout from stretching it
// beyond its size hint, while the minimum size still applies.
QPushButton* makeRowButton(QWidget* parent) {
    auto* button = new QPushButton(parent);
    // The designed size at least; a larger font or a longer title makes it larger.
    button->setMinimumSize(kButtonWidth, kButtonHeight);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    // Its gradient look draws no focus of its own.
    FocusRing::attach(button);
    return button;
}
}  // namespace

namespace {

// With textScale() at 1.5 the title comes out at 13 * 1.5 = 19.5 points. The size is fixed in the
// returned text, so a later change of scale needs a new style sheet.
QString enableButtonStyle() {
    // The title's 13 points grow with the system font as the other texts do.
    return QStringLiteral(
               "QPushButton { border: none; border-image: "
               "url(:/orbis/images/EnableButtonGradient.png) 0 0 0 0 stretch stretch; "
               "color: white; font-family: 'SF Pro Text'; font-size: %1pt; }")
        .arg(13 * textScale());
}

// Gives an Enable button its title's size again when the application font changes.
class EnableButtonScale final : public QObject {
  public:
    using QObject::QObject;

  protected:
    // The imageName test matters because the filter stays on the button after a switch to the
    // Disable look, which must not get the gradient back. The event is passed on, so the button
    // still handles the font change itself.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* button = qobject_cast<QPushButton*>(watched);
        if (button && event->type() == QEvent::ApplicationFontChange &&
            button->property("imageName").toString() == QStringLiteral("EnableButtonGradient"))
            button->setStyleSheet(enableButtonStyle());
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

// Can be applied again to switch a button back from the Disable look, since it sets all the
// properties that applyDisableButtonLook() changes.
void applyEnableButtonLook(QPushButton& button, const QString& title) {
    button.setText(title);
    button.setFlat(true);
    button.setProperty("bordered", false);
    button.setProperty("imageName", QStringLiteral("EnableButtonGradient"));
    button.setStyleSheet(enableButtonStyle());
    if (!button.findChild<EnableButtonScale*>(QString(), Qt::FindDirectChildrenOnly))
        button.installEventFilter(new EnableButtonScale(&button));
}

void applyDisableButtonLook(QPushButton& button, const QString& title) {
    button.setText(title);
    button.setFlat(false);
    button.setProperty("bordered", true);
    // An invalid QVariant removes the dynamic property, so the font change filter leaves this
    // button alone from now on.
    button.setProperty("imageName", QVariant());
    // An empty style sheet drops the gradient and the scaled title font, giving the button back
    // its ordinary drawing.
    button.setStyleSheet(QString());
}

Account2FATitleView::Account2FATitleView(QWidget* parent) : QWidget(parent), titleLabel_(new AttributedLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(titleLabel_);
}

Account2FAEnableView::Account2FAEnableView(QWidget* parent)
    : QWidget(parent), titleLabel_(new AttributedLabel(this)), button_(makeRowButton(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(titleLabel_, 1);
    row->addWidget(button_, 0, Qt::AlignVCenter);
    QObject::connect(button_, &QPushButton::clicked, this, [this] { buttonPressed(); });
}

// The callback is looked up at the time of the click, so it can be set or replaced after
// construction; while it is empty, a click does nothing.
void Account2FAEnableView::buttonPressed() {
    if (onButtonPresed) onButtonPresed();
}

Account2FAToggleMethodView::Account2FAToggleMethodView(QWidget* parent)
    : QWidget(parent),
      titleLabel_(new AttributedLabel(this)),
      subtitleLabel_(new AttributedLabel(this)),
      button_(makeRowButton(this)) {
    layOutTextsBesideButton(this, titleLabel_, subtitleLabel_, button_);
    QObject::connect(button_, &QPushButton::clicked, this, [this] { buttonPressed(); });
}

void Account2FAToggleMethodView::buttonPressed() {
    if (onButtonPresed) onButtonPresed();
}

}  // namespace orbis
