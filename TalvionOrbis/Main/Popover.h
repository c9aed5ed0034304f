#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

namespace orbis {

// The status item's popover: a frameless popup window holding one content view, shown below an
// anchor rectangle (the tray icon's geometry, in screen coordinates). Like every Qt popup it
// closes on a click outside it; it also closes when the application loses activation. A tray
// that gives no geometry has it placed at the pointer, within that screen's available area.
// Without a tray (`asWindow`) it is an ordinary window with decorations. Closing only hides it.
// The mode follows the tray (setWindowed): an open window stays a window until it is closed.
class Popover final : public QWidget {
  public:
    explicit Popover(bool asWindow);

    // Takes ownership of `content` (a widget of the size it gives itself) and shows it inside, at
    // that size, which it follows.
    void setContentViewController(QWidget* content);
    QWidget* contentViewController() const { return content_; }

    bool isShown() const { return isVisible(); }
    // Whether it is a window now (an open window waiting to become the tray's popover still is).
    bool isWindowed() const { return asWindow_; }
    // A window (`asWindow`) or the tray's popover from now on. A shown popover becomes a window at
    // once and stays shown; a shown window stays one until it is closed, and the next show is
    // the popover's.
    void setWindowed(bool asWindow);

    // Shows the popover below `anchor`, horizontally centred on it, kept on the anchor's screen;
    // an empty anchor stands for the pointer's position.
    void showRelativeTo(const QRect& anchor);
    void performClose();

    // Where showRelativeTo(anchor) puts the top-left corner for `size` within `screenArea`.
    static QPoint position(const QRect& anchor, const QSize& size, const QRect& screenArea);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void applyMode();

    bool asWindow_;
    bool wantsWindow_;
    QPointer<QWidget> content_;
};

}  // namespace orbis
