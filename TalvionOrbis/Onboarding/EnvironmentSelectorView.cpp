#include "Onboarding/EnvironmentSelectorView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>

#include "Shared/API/API.h"

namespace orbis {

EnvironmentSelectorView::EnvironmentSelectorView(EnvironmentStorable& storage, API& api,
                                                 platform::Scheduler& scheduler, QWidget* parent)
    : QWidget(parent),
      model_(std::make_unique<EnvironmentSelectorModel>(
          storage, [&api](Environment environment) { api.setEnvironment(environment); }, scheduler)),
      invisibleButton_(new QPushButton(this)),
      picker_(new QComboBox(this)) {
    invisibleButton_->setFlat(true);
    invisibleButton_->setFocusPolicy(Qt::NoFocus);
    invisibleButton_->setFixedSize(40, 20);
    invisibleButton_->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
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
