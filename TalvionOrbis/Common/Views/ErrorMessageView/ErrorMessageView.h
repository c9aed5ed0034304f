#pragma once

#include <optional>

#include <QLabel>
#include <QString>
#include <QWidget>

#include "Common/Views/AttributedLabel.h"

namespace orbis {

// A red error message after a 12 × 12 warning icon ("TooltipErrorIcon"), the icon's top 2 points
// below the view's and the text 8 points after it. The message is shown as plain text in
// "SF Pro Text Regular" 10, colour 246, 79, 100, left-aligned and wrapped; the view's height
// follows its width. The icon's image is read when the view is first shown or its label asked
// for: a screen that keeps the view hidden until an error comes (the welcome screen) does not
// decode it on the way to its first window.
class ErrorMessageView : public QWidget {
  public:
    static constexpr int kIconSize = 12;
    static constexpr int kIconTop = 2;
    static constexpr int kTextSpacing = 8;

    explicit ErrorMessageView(QWidget* parent = nullptr);

    // No message empties the label.
    void setMessage(const std::optional<QString>& message);

    // With its icon.
    QLabel* iconImageView() const;
    AttributedLabel* messageLabel() const { return messageLabel_; }

    static const QColor& messageColor();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    static constexpr int kTextLeading = kIconSize + kTextSpacing;

    void loadIcon() const;

    QLabel* iconImageView_;
    mutable bool iconLoaded_ = false;
    AttributedLabel* messageLabel_;
};

}  // namespace orbis
