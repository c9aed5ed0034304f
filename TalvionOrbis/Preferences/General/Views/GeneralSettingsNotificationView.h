#pragma once

#include <QFrame>

namespace orbis {

class AttributedLabel;

// A grooved box holding one message, 10 points inside its top, leading and bottom edges.
class GeneralSettingsNotificationView : public QFrame {
  public:
    explicit GeneralSettingsNotificationView(QWidget* parent = nullptr);

    QWidget* containerView() const { return containerView_; }
    AttributedLabel* messageLabel() const { return messageLabel_; }

  private:
    QWidget* containerView_;
    AttributedLabel* messageLabel_;
};

}  // namespace orbis
