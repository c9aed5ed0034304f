#pragma once

#include <QAbstractButton>

#include "Common/Views/AttributedLabel.h"

namespace orbis {

// A borderless text button in the palette's blue, its title centred on one line, at a fixed size
// (the two-factor screens' resend, recovery and alternate-method links; the alerts' secondary
// action). The title is shown as it stands. While disabled it keeps its look and takes no clicks.
class LinkButton : public QAbstractButton {
  public:
    LinkButton(const QString& title, const char* fontName, double fontSize, QSize size,
               QWidget* parent = nullptr);

    QString title() const { return titleLabel_->plainText(); }
    AttributedLabel* titleLabel() const { return titleLabel_; }
    QSize sizeHint() const override { return fixedSize_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QSize fixedSize_;
    AttributedLabel* titleLabel_;
};

}  // namespace orbis
