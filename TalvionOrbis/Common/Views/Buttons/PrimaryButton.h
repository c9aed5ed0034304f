#pragma once

#include <optional>

#include <QAbstractButton>
#include <QImage>

#include "Common/Views/AttributedLabel.h"
#include "Common/Views/Buttons/PrimaryButtonLook.h"
#include "Common/Views/ProgressIndicator.h"

namespace orbis {

// The call-to-action button: a plate drawn from "PrimaryButtonActive", "PrimaryButtonHighlighted"
// or "PrimaryButtonInactive" (its middle stretched, its ends kept), and its own title label, inset
// 16 at both sides and centred, white or white at 0.16 when disabled, "SF Pro Text Medium" 13.
// While a request runs, screens show `progressIndicator()` (a white spinner) over `titleLabel()`.
// Every change of look (enabled, pressed, first shown in a window) is logged.
class PrimaryButton : public QAbstractButton {
  public:
    explicit PrimaryButton(QWidget* parent = nullptr);

    // Exactly the text last set, empty included.
    QString title() const { return buttonTitle_; }
    void setTitle(const QString& title);

    AttributedLabel* titleLabel() const { return titleLabel_; }
    ProgressIndicator& progressIndicator() { return progressIndicator_; }

    const QColor& titleColor() const { return PrimaryButtonLook::titleColor(); }
    const QColor& disabledTitleColor() const { return PrimaryButtonLook::disabledTitleColor(); }

    // The image the plate shows; none before the button was first shown in a window.
    const std::optional<QString>& currentImageName() const { return currentImageName_; }

    QSize sizeHint() const override;

  protected:
    // Brings the plate up to the button's look; logs and redraws only when the look changed.
    virtual void updateState();
    // Nothing without a shown window or without an image.
    virtual void applyLayerImage(const std::optional<QImage>& image, const QString& name);
    virtual void updateTitle();

    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    PrimaryButtonLook look() const;

    ProgressIndicator progressIndicator_;
    QString buttonTitle_;
    AttributedLabel* titleLabel_;
    std::optional<PrimaryButtonLook> drawnLook_;
    std::optional<QString> currentImageName_;
    QImage plate_;
};

}  // namespace orbis
