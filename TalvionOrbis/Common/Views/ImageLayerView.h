#pragma once

#include <optional>

#include <QImage>
#include <QWidget>

namespace orbis {

// A plain view whose whole area shows an image, stretched to its bounds (a layer's contents);
// nothing without an image. It lets mouse events through to the view below.
class ImageLayerView : public QWidget {
  public:
    explicit ImageLayerView(QWidget* parent = nullptr);

    void setImage(std::optional<QImage> image);
    const std::optional<QImage>& image() const { return image_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::optional<QImage> image_;
};

}  // namespace orbis
