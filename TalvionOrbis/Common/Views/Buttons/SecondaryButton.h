#pragma once

#include <QAbstractButton>
#include <QColor>

#include "Common/Views/AttributedText.h"

namespace orbis {

// The light text button: its title in `titleColor` (white at 0.8 by default), "SF Pro Text Light"
// 13, centred. A new `titleColor` shows from the next title on.
class SecondaryButton : public QAbstractButton {
  public:
    explicit SecondaryButton(QWidget* parent = nullptr);

    QString title() const { return text(); }
    void setTitle(const QString& title);

    const QColor& titleColor() const { return titleColor_; }
    void setTitleColor(const QColor& color) { titleColor_ = color; }

    const AttributedText& attributedTitle() const { return attributedTitle_; }

    static const QColor& defaultTitleColor();

    QSize sizeHint() const override;

  protected:
    virtual void updateTitle();
    void paintEvent(QPaintEvent* event) override;
    void paintTitle(QPainter& painter);

  private:
    QColor titleColor_;
    AttributedText attributedTitle_;
};

}  // namespace orbis
