#pragma once

#include <functional>

#include <QLabel>
#include <QWidget>

#include "Components/ConnectionStatus/DisconnectButton.h"
#include "Core/AppState.h"

namespace orbis {

// The status panel: the upper-case status title in the state's colour, the status image, one line
// of description (plain text, elided) and, while a tunnel is up or coming up, the disconnect
// button. Rounded fill with a thin border.
class ConnectionStatusInnerView : public QWidget {
  public:
    static constexpr double kCornerRadius = 4.0;
    static constexpr double kBorderWidth = 0.5;

    explicit ConnectionStatusInnerView(QWidget* parent = nullptr);

    std::function<void()> onDisconnect;

    void update(const AppState& state);
    void showDisconnectButton();
    void hideDisconnectButton();
    void onDisconnectButtonClick();

    QLabel* connectionStatusTitle() const { return title_; }
    QLabel* statusDescription() const { return description_; }
    QLabel* statusImage() const { return image_; }
    DisconnectButton* disconnectButton() const { return button_; }
    // The name of the image shown ("" before the first update).
    const QString& statusImageName() const { return imageName_; }
    const QColor& titleColor() const { return titleColor_; }
    // The full description; the label shows it elided to one line.
    const QString& descriptionText() const { return descriptionText_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void setUp();
    void setTitle(const QString& text, const QColor& color);
    void setDescription(const QString& text);
    void layOut();

    QLabel* title_;
    QLabel* description_;
    QLabel* image_;
    DisconnectButton* button_;
    QString imageName_;
    QColor titleColor_;
    QString descriptionText_;
};

}  // namespace orbis
