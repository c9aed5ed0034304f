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
      picker_(new QComboBox(this)) {
    invisibleButton_->setFlat(true);
    invisibleButton_->setFocusPolicy(Qt::NoFocus);
    invisibleButton_->setFixedSize(40, 20);
    // The switch that reveals the picker, named like the picker's choices (a tool for developers).
    invisibleButton_->setAccessibleName(QStringLiteral("Environment"));
    picker_->addItem(QStringLiteral("Production"), 0);
    picker_->addItem(QStringLiteral("Test"), 1);
    picker_->setFocusPolicy(Qt::NoFocus);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(invisibleButton_);
    row->addWidget(picker_);
    row->addStretch(1);

    model_->onPickerShown = [this] { refresh(); };
    connect(invisibleButton_, &QPushButton::clicked, this, [this] { model_->onInvisibleButtonClick(); });
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        model_->onEnvironmentChange(picker_->itemData(index).toInt());
        refresh();
    });
    model_->load();
    refresh();
}

void EnvironmentSelectorView::refresh() {
    picker_->setVisible(model_->pickerVisible());
    if (auto index = model_->selectedIndex()) picker_->setCurrentIndex(*index);
}

}  // namespace orbis
