#pragma once

#include <QWidget>

namespace orbis {

class ErrorMessageView;

// The pale-red banner with an error message that screens place and show themselves: corner radius
// 1, fill 254, 237, 239, a 1-point border 251, 184, 193, the message inset 16 at the sides, 7 at
// the top and 7.5 at the bottom (8 on the pixel grid). Its height follows its width: the message
// wraps, and the banner grows to hold all of it.
class ErrorView : public QWidget {
  public:
    explicit ErrorView(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    ErrorMessageView* errorMessageView() const { return errorMessageView_; }

    static const QColor& fillColor();
    static const QColor& strokeColor();

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    ErrorMessageView* errorMessageView_;
};

}  // namespace orbis
