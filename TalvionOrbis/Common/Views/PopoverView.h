#pragma once

#include <QWidget>

namespace orbis {

class PopoverBackgroundView;

// The content of the status-item popover. It keeps a PopoverBackgroundView below all its other
// children, sized to its whole area, so the popover shows the palette's background wherever its
// content leaves it bare.
class PopoverView : public QWidget {
  public:
    explicit PopoverView(QWidget* parent = nullptr);

    PopoverBackgroundView* backgroundView() const { return background_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

  private:
    PopoverBackgroundView* background_ = nullptr;
};

}  // namespace orbis
