#pragma once

#include <memory>

#include <QWidget>

#include "Onboarding/EnvironmentSelectorModel.h"

class QComboBox;
class QHBoxLayout;
class QPushButton;

namespace orbis {

class API;

// The hidden back-end environment picker of the welcome screen: an invisible button (six clicks
// within 1.5 s reveal the picker) and a picker of "Production" (tag 0) and "Test" (tag 1). A
// choice stores the environment and moves the backend to it (API::setEnvironment). The picker is
// made when first revealed or asked for: most starts never show it.
class EnvironmentSelectorView : public QWidget {
  public:
    EnvironmentSelectorView(EnvironmentStorable& storage, API& api,
                            platform::Scheduler& scheduler = platform::Scheduler::system(),
                            QWidget* parent = nullptr);

    EnvironmentSelectorModel& model() { return *model_; }
    QPushButton* invisibleButton() const { return invisibleButton_; }
    QComboBox* picker();

  private:
    void refresh();
    // The model's visibility and environment on `picker`.
    void showState(QComboBox& picker);

    std::unique_ptr<EnvironmentSelectorModel> model_;
    QPushButton* invisibleButton_;
    QHBoxLayout* row_;
    QComboBox* picker_ = nullptr;
};

}  // namespace orbis
