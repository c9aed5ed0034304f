#include "Onboarding/EnvironmentSelectorView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>

#include "Shared/API/API.h"

namespace orbis {

namespace {

// A flat button that draws nothing, over the window's background (no style sheet: the first one
// the application sets makes Qt build a style-sheet style, which the welcome screen has no other
// use for).
class InvisibleButton final : public QPushButton {
  public:
    using QPushButton::QPushButton;

  protected:
    void paintEvent(QPaintEvent*) override {}
};

}  // namespace

EnvironmentSelectorView::EnvironmentSelectorView(EnvironmentStorable& storage, API& api,
                                                 platform::Scheduler& scheduler, QWidget* parent)
    : QWidget(parent),
      model_(std::make_unique<EnvironmentSelectorModel>(
          storage, [&api](Environment environment) { api.setEnvironment(environment); }, scheduler)),
      invisibleButton_(new InvisibleButton(this)),
      row_(new QHBoxLayout(this)) {
    invisibleButton_->setFlat(true);
    invisibleButton_->setFocusPolicy(Qt::NoFocus);
    invisibleButton_->setFixedSize(40, 20);
    // The switch that reveals the picker, named like the picker's choices (a tool for developers).
    invisibleButton_->setAccessibleName(QStringLiteral("Environment"));
    row_->setContentsMargins(0, 0, 0, 0);
    row_->addWidget(invisibleButton_);
    row_->addStretch(1);

    model_->onPickerShown = [this] { refresh(); };
    connect(invisibleButton_, &QPushButton::clicked, this, [this] { model_->onInvisibleButtonClick(); });
    model_->load();
    refresh();
}

QComboBox* EnvironmentSelectorView::picker() {
    if (!picker_) {
        picker_ = new QComboBox(this);
        picker_->addItem(QStringLiteral("Production"), 0);
        picker_->addItem(QStringLiteral("Test"), 1);
        picker_->setFocusPolicy(Qt::NoFocus);
        row_->insertWidget(1, picker_);
        connect(picker_, &QComboBox::activated, this, [this](int index) {
            model_->onEnvironmentChange(picker_->itemData(index).toInt());
            refresh();
        });
        showState(*picker_);
    }
    return picker_;
}

void EnvironmentSelectorView::refresh() {
    if (picker_) {
        showState(*picker_);
    } else if (model_->pickerVisible()) {
        picker();  // made with the model's state; a picker never shown is not made
    }
}

void EnvironmentSelectorView::showState(QComboBox& picker) {
    picker.setVisible(model_->pickerVisible());
    if (auto index = model_->selectedIndex()) picker.setCurrentIndex(*index);
}

}  // namespace orbis
