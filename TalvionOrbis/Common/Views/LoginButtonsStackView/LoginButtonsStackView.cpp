/*
 * Turns a list of button models into a vertical column of buttons and sends each press back to its
 * model. setButtons() empties the layout, builds one button per non-null model and keeps the list;
 * a press goes through didTapButton(), which finds the model by the button's tag. Tags and the
 * kept list must therefore stay in step, so both are set in the same call.
 */
#include "Common/Views/LoginButtonsStackView/LoginButtonsStackView.h"

#include <QPointer>
#include <QVBoxLayout>

#include "Common/Views/ViewUtilities.h"

namespace orbis {

LoginButtonsStackView::LoginButtonsStackView(QWidget* parent)
    : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(kSpacing);
}

void LoginButtonsStackView::setButtons(std::vector<std::shared_ptr<ButtonModel>> models) {
    // The buttons go later: this may run from inside one of their own presses.
    removeAllArrangedSubviews(*layout_);
    for (std::size_t i = 0; i < models.size(); ++i) {
        ButtonModel* model = models[i].get();
        // A null model gets no button but still uses up its position: with models A, null, C the
        // tags are 0 and 2, matching the list's indices.
        if (!model) continue;
        const int position = static_cast<int>(i);
        model->index = position;
        auto* button = new LoginMethodButton(this);
        button->addBackground(model->backgroundImage);
        button->addIcon(model->icon);
        button->addArrow(model->arrowStyle);
        button->titleColor = model->titleColor;
        button->titleAlignment = model->titleAlignment;
        // Set after colour and alignment, which the button reads when it draws its title.
        button->setTitle(model->title);
        button->tag = position;
        QPointer<LoginButtonsStackView> self(this);
        QObject::connect(button, &QPushButton::clicked, this, [self, button] {
            if (self) self->didTapButton(*button);
        });
        // The designed height, or what its title needs at the stack's width.
        button->setFixedHeight(button->heightForWidth(LoginMethodButton::kBackgroundWidth));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        layout_->addWidget(button);
    }
    buttons_ = std::move(models);
}

void LoginButtonsStackView::didTapButton(const LoginMethodButton& sender) {
    // No list is held before the first setButtons().
    if (!buttons_ || sender.tag < 0 || static_cast<std::size_t>(sender.tag) >= buttons_->size()) return;
    const auto& model = (*buttons_)[static_cast<std::size_t>(sender.tag)];
    if (!model || !model->onClick) return;
    // A copy: the click may replace the models.
    auto onClick = model->onClick;
    onClick();
}

std::vector<LoginMethodButton*> LoginButtonsStackView::arrangedButtons() const {
    std::vector<LoginMethodButton*> result;
    for (int i = 0; i < layout_->count(); ++i) {
        if (auto* button = dynamic_cast<LoginMethodButton*>(layout_->itemAt(i)->widget()))
            result.push_back(button);
    }
    return result;
}

}  // namespace orbis
