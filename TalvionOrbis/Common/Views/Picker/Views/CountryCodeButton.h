#pragma once

#include <functional>
#include <optional>

#include <QImage>
#include <QString>
#include <QWidget>

class QLabel;

namespace orbis {

class AttributedLabel;

// The button on the left of the phone input: the dialling code ("+44") and a small arrow after it,
// 4 apart. Every press runs `onMouseDown`, enabled or not: `isTitleEnabled` only chooses the
// title's colour (white, or white at 0.75), so the country list still opens while a request runs.
// Title and enabled state take effect at the next updateAppearance(). From the keyboard: Tab
// reaches it (with the focus ring), and Space, Return or Down act as a press. Assistive technology
// sees a button named by its title.
class CountryCodeButton : public QWidget {
  public:
    static constexpr int kSpacing = 4;
    static constexpr double kFontSize = 13;

    explicit CountryCodeButton(QWidget* parent = nullptr);

    bool isTitleEnabled() const { return titleEnabled_; }
    void setTitleEnabled(bool enabled) { titleEnabled_ = enabled; }
    const std::optional<QString>& title() const { return title_; }
    void setTitle(std::optional<QString> title) { title_ = std::move(title); }
    // Shown at once.
    const std::optional<QImage>& image() const { return image_; }
    void setImage(std::optional<QImage> image);
    std::function<void()> onMouseDown;

    // Renders the title in "SF Pro Text Medium" 13, white or white at 0.75.
    void updateAppearance();
    QColor titleColor() const;

    AttributedLabel* titleLabel() const { return titleLabel_; }
    QLabel* imageView() const { return imageView_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void press();

    bool titleEnabled_ = true;
    std::optional<QString> title_;
    std::optional<QImage> image_;
    AttributedLabel* titleLabel_;
    QLabel* imageView_;
};

}  // namespace orbis
