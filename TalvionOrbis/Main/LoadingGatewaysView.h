#pragma once

#include <QLabel>
#include <QWidget>

#include "Common/Views/Spinner.h"

namespace orbis {

// The loading state of the list: a spinner that keeps turning and "loading_gateways".
class LoadingGatewaysView : public QWidget {
  public:
    explicit LoadingGatewaysView(QWidget* parent = nullptr);
    void setUp();

    Spinner* loadingSpinner() const { return spinner_; }
    QLabel* loadingTitle() const { return title_; }

  private:
    Spinner* spinner_;
    QLabel* title_;
};

}  // namespace orbis
