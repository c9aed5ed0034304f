#pragma once

#include <QWidget>

namespace orbis {

// The focus ring of a control that draws itself: a 2-point rounded ring in the focus blue over the
// whole control, above its child views, while the control has the keyboard focus and got it from
// the keyboard (Tab, Shift+Tab, a shortcut). A focus a click gives shows nothing, so the control
// looks as before to the pointer. The ring follows the control's size and goes with it.
class FocusRing final : public QWidget {
  public:
    static const QColor& color();

    // A ring for `control`, made its child. The control's focus policy is its owner's to choose.
    static FocusRing* attach(QWidget* control, qreal radius = 4.0);

    bool isShown() const { return isVisible(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    FocusRing(QWidget* control, qreal radius);

    QWidget* control_;
    qreal radius_;
};

}  // namespace orbis
