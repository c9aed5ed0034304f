/*
 * Builds a sunken frame around one message label: the outer layout lets the container fill the
 * frame, and the inner one insets the label by 10. The text is set from outside through
 * messageLabel().
 */
#include "Preferences/General/Views/GeneralSettingsNotificationView.h"

#include <QVBoxLayout>

#include "Common/Views/AttributedLabel.h"

namespace orbis {

GeneralSettingsNotificationView::GeneralSettingsNotificationView(QWidget* parent)
    : QFrame(parent), containerView_(new QWidget(this)), messageLabel_(new AttributedLabel(containerView_)) {
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(containerView_);
    auto* inner = new QVBoxLayout(containerView_);
    inner->setContentsMargins(10, 10, 10, 10);
    inner->addWidget(messageLabel_);
}

}  // namespace orbis
