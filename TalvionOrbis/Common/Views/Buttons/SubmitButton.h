#pragma once

#include <QAbstractButton>

#include "Common/Views/ProgressIndicator.h"

namespace orbis {

class SubmitButtonImageView;

// The round submit button of the organization screen: a 16 × 16 image at its origin,
// "SubmitButtonActiveImage" when enabled and "SubmitButtonInactiveImage" when not. It starts with
// the inactive image whatever its state; the image follows the enabled state from the first time
// it is set.
class SubmitButton : public QAbstractButton {
  public:
    explicit SubmitButton(QWidget* parent = nullptr);

    // Sets the state and brings the image up to it, also when the state does not change.
    void setEnabled(bool enabled);

    SubmitButtonImageView* imageView() const;
    ProgressIndicator& progressIndicator() { return progressIndicator_; }

    QSize sizeHint() const override { return {16, 16}; }

  protected:
    virtual void updateImage();
    virtual void addImageView();
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    ProgressIndicator progressIndicator_;
};

}  // namespace orbis
