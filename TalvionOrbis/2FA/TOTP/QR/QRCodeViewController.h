#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QImage>
#include <QWidget>

#include "2FA/TOTP/QR/QRCodeDataProvider.h"
#include "Onboarding/NavigationController.h"

namespace orbis {

class AttributedLabel;
class CenteredHeadlinesView;
class PrimaryButton;

// The QR code, square and as large as the room between the headlines and the key text allows,
// drawn without smoothing so that every module stays sharp; empty without an image.
class QRImageView : public QWidget {
  public:
    explicit QRImageView(std::optional<QImage> image, QWidget* parent = nullptr);
    const std::optional<QImage>& image() const { return image_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::optional<QImage> image_;
};

// Shows the authenticator-app key as a QR code and as text, in a column (spacing 16) of the image,
// the key and "next" (156 × 28); the column starts 24 below the headlines and ends 46 above the
// bottom. "next" runs the action handler at every press, with no busy state.
class QRCodeViewController : public QWidget, public NavigationController {
  public:
    QRCodeViewController(std::shared_ptr<QRCodeDataProvider> dataProvider,
                         std::function<void()> actionHandler, QWidget* parent = nullptr);

    const std::shared_ptr<QRCodeDataProvider>& dataProvider() const { return dataProvider_; }
    CenteredHeadlinesView* headlinesView() const { return headlinesView_; }
    QRImageView* qrImageView() const { return qrImageView_; }
    AttributedLabel* codeLabel() const { return codeLabel_; }
    PrimaryButton* actionButton() const { return actionButton_; }

    void buttonPressed();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void layoutViews();

    std::shared_ptr<QRCodeDataProvider> dataProvider_;
    std::function<void()> actionHandler_;
    CenteredHeadlinesView* headlinesView_ = nullptr;
    QRImageView* qrImageView_ = nullptr;
    AttributedLabel* codeLabel_ = nullptr;
    PrimaryButton* actionButton_ = nullptr;
};

}  // namespace orbis
