#pragma once

#include <QWidget>

#include "Common/Views/LabelStyleGroup.h"

class QLabel;
class QPushButton;

namespace orbis {

class AttributedLabel;

// The base of the two notices that come before a system prompt (the keychain notice and the
// VPN-profile screen): a title, a body text whose "<bold>…</bold>" spans are set in bold, a warning
// line and a "got_it" button, which ends on top of the others. The texts are the application's own.
class PermissionViewController : public QWidget {
  public:
    struct Texts {
        const char* title;
        const char* description;
        const char* warning;
    };

    // "SF Pro Text Light" 14 in white at 0.6 with line height 20; "bold": "SF Pro Text Bold" 14,
    // same colour and line height. A new group on every call.
    static LabelStyleGroup bodyTextStyle();

    AttributedLabel* titleLabel() const { return titleLabel_; }
    AttributedLabel* descriptionLabel() const { return descriptionLabel_; }
    AttributedLabel* warningLabel() const { return warningLabel_; }
    QPushButton* gotItButton() const { return gotItButton_; }

    QSize sizeHint() const override;

  protected:
    PermissionViewController(Texts texts, QWidget* parent);
    virtual void gotIt() = 0;

  private:
    void setupView(const Texts& texts);
    void setupButton();

    AttributedLabel* titleLabel_;
    AttributedLabel* descriptionLabel_;
    AttributedLabel* warningLabel_;
    QPushButton* gotItButton_;
};

}  // namespace orbis
