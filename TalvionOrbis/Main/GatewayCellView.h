#pragma once

#include <QLabel>
#include <QWidget>

#include "Common/Views/FontFace.h"
#include "VPN/VPNStatus.h"

class QPainter;

namespace orbis {

// A row's title: one line of plain text in `color`, elided at the right; markup is never read.
void drawGatewayRowTitle(QPainter& painter, const QRect& rect, const QString& title, const QColor& color,
                         FontFace face);

// The hover layer of a gateway row: shows "GatewayOnHoverImage" or nothing.
class GatewayCellImageView : public QWidget {
  public:
    explicit GatewayCellImageView(QWidget* parent = nullptr);
    void setContents(const QImage& image);
    const QImage& contents() const { return contents_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage contents_;
};

// One gateway row, 27 high: the gateway image, its name (plain text, one line, elided) and the
// status mark. Hovering shows the highlight, on disabled rows too.
class GatewayCellView : public QWidget {
  public:
    static constexpr int kHeight = 27;
    static constexpr int kHoverWidth = 232;
    static constexpr double kImageOpacityEnabled = 0.7;
    static constexpr double kImageOpacityDisabled = 0.21;
    static constexpr double kTitleOpacityEnabled = 1.0;
    static constexpr double kTitleOpacityDisabled = 0.3;

    explicit GatewayCellView(QWidget* parent = nullptr);

    bool isEnabled = true;
    bool onHover = false;

    void updateAppearance();
    void update(const VPNStatus& status);
    void updateHover();
    void setGatewayImage(const QImage& image);
    void setTitle(const QString& title);
    void clearStatusImage();

    QString title() const { return title_; }
    const QImage& statusImage() const { return statusImage_; }
    // The status image's name ("" when none), for those who check what the row shows.
    const QString& statusImageName() const { return statusImageName_; }
    double imageOpacity() const { return imageOpacity_; }
    double titleOpacity() const { return titleOpacity_; }
    GatewayCellImageView* hoverView() const { return hoverView_; }

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage gatewayImage_;
    QImage statusImage_;
    QString statusImageName_;
    QString title_;
    double imageOpacity_ = kImageOpacityEnabled;
    double titleOpacity_ = kTitleOpacityEnabled;
    GatewayCellImageView* hoverView_ = nullptr;
};

}  // namespace orbis
