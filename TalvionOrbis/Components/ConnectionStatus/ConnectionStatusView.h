#pragma once

#include <functional>

#include <QWidget>

#include "Components/ConnectionStatus/ConnectionStatusInnerView.h"

namespace orbis {

// The outer status panel placed in the main view: hosts the inner view at its full size and
// forwards the disconnect.
class ConnectionStatusView : public QWidget {
  public:
    explicit ConnectionStatusView(QWidget* parent = nullptr);

    std::function<void()> onDisconnect;

    ConnectionStatusInnerView* connectionStatusInnerView() const { return inner_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    ConnectionStatusInnerView* inner_;
};

}  // namespace orbis
