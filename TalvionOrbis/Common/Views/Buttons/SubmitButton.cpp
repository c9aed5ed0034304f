/*
 * Shows the enabled state through a child image view and paints nothing itself. Both setEnabled()
 * and an enabled change from elsewhere end in updateImage(), which finds the view among the
 * children and gives it the matching image name.
 */
#include "Common/Views/Buttons/SubmitButton.h"

#include <QEvent>

#include "Common/Views/Buttons/SubmitButtonImageView.h"
#include "Common/Views/FocusRing.h"

namespace orbis {

SubmitButton::SubmitButton(QWidget* parent) : QAbstractButton(parent), progressIndicator_(Qt::white) {
    setCursor(Qt::PointingHandCursor);
    addImageView();
    FocusRing::attach(this, 8.0);
}

void SubmitButton::addImageView() {
    auto* view = new SubmitButtonImageView(this);
    view->setGeometry(0, 0, 16, 16);
    view->setImage(QStringLiteral("SubmitButtonInactiveImage"));
}

SubmitButtonImageView* SubmitButton::imageView() const {
    for (QObject* child : children()) {
        if (auto* view = dynamic_cast<SubmitButtonImageView*>(child)) return view;
    }
    // Without an image view, updateImage() does nothing.
    return nullptr;
}

void SubmitButton::setEnabled(bool enabled) {
    QAbstractButton::setEnabled(enabled);
    // Qt sends no EnabledChange when the state stays the same, so enabling a new, already enabled
    // button relies on this call to replace the inactive image.
    updateImage();
}

void SubmitButton::updateImage() {
    auto* view = imageView();
    if (!view) return;
    view->setImage(isEnabled() ? QStringLiteral("SubmitButtonActiveImage") : QStringLiteral("SubmitButtonInactiveImage"));
}

void SubmitButton::paintEvent(QPaintEvent*) {}

void SubmitButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    // A change that comes from a parent (a disabled screen) counts too.
    if (event->type() == QEvent::EnabledChange) {
        updateImage();
    }
}

}  // namespace orbis
